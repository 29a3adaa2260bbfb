// The picture pipeline on a real X server: picture sizes, colours, the cursor and the area
// average, looked at in the picture's planes between the steps.
#include "engine/PicturePipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "JpegImage.h"
#include "QuadrantDesktop.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "engine/LiveControls.h"
#include "engine/RunConfig.h"
#include "engine/X11ScreenSource.h"

namespace {

using fixtures::XPainter;
using fixtures::XvfbServer;

using engine_test::kBlue;
using engine_test::kGreen;
using engine_test::kRed;
using engine_test::kWhite;

// A pipeline from the screen of $DISPLAY at the zoom, with the window's defaults for the rest;
// it keeps the last picture it made.
class Pipeline {
  public:
    using Picture = std::shared_ptr<const std::vector<uint8_t>>;
    explicit Pipeline(int32_t zoom) : live_(DefaultRunConfig()) {
        auto source = X11ScreenSource::Open();
        if (!source) {
            ADD_FAILURE() << "cannot " << source.error().step << ": " << source.error().reason;
            return;
        }
        auto made = PicturePipeline::Make(std::move(*source), zoom, live_,
                                          [this](Picture picture) { last_ = std::move(picture); });
        if (made) pipeline_ = std::move(*made);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    bool ok() const { return pipeline_ != nullptr; }
    PicturePipeline* operator->() const { return pipeline_.get(); }
    PicturePipeline& operator*() const { return *pipeline_; }
    const Picture& last() const { return last_; }

  private:
    LiveControls live_;
    std::unique_ptr<PicturePipeline> pipeline_;
    Picture last_;
};

// Colour of a picture pixel of the frame's YCbCr 4:2:0 planes, from the top-left corner, as
// 0xRRGGBB (full-range BT.601 back to R,G,B, as a JPEG decoder does it).
uint32_t FramePixel(const PicturePipeline& pipeline, int x, int y) {
    const PlanarPicture& p = pipeline.picture();
    const double luma = p.luma(y)[x], cb = p.cb(y / 2)[x / 2] - 128.0,
                 cr = p.cr(y / 2)[x / 2] - 128.0;
    auto level = [](double v) { return uint32_t(std::clamp(std::lround(v), 0L, 255L)); };
    return level(luma + 1.402 * cr) << 16 | level(luma - 0.344136 * cb - 0.714136 * cr) << 8 |
           level(luma + 1.772 * cb);
}

// Within two levels per channel: the colour went through YCbCr and back.
testing::AssertionResult Near(uint32_t got, uint32_t want) {
    if (fixtures::ColourDistance(got, want) <= 2) return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hex << got << " is not " << want;
}

TEST(PicturePipeline, PictureSizesFollowTheZoomInMultiplesOf64) {
    struct Case {
        int screenWidth, screenHeight, zoom, frameWidth, frameHeight;
    };
    const Case cases[] = {
        {1920, 1080, 0, 1920, 1024}, {1920, 1080, 1, 1408, 768}, {1920, 1080, 2, 960, 512},
        {1920, 1080, 3, 448, 256},   {1920, 1080, 4, 192, 64},   {1366, 768, 0, 1344, 768},
        {1366, 768, 1, 1024, 576},   {1366, 768, 4, 128, 64},    {800, 600, 4, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight) +
                     " zoom " + std::to_string(c.zoom));
        XvfbServer x(c.screenWidth, c.screenHeight);
        ASSERT_TRUE(x.ok());
        x.Export();
        Pipeline pipeline(c.zoom);
        ASSERT_TRUE(pipeline.ok());
        EXPECT_EQ(pipeline->screenWidth(), c.screenWidth);
        EXPECT_EQ(pipeline->screenHeight(), c.screenHeight);
        EXPECT_EQ(pipeline->pictureWidth(), c.frameWidth);
        EXPECT_EQ(pipeline->pictureHeight(), c.frameHeight);
        ASSERT_TRUE(pipeline->CopyScreen());
        pipeline->Scale();
    }
}

class PicturePipelineOnXvfb : public engine_test::QuadrantDesktop {};

TEST_F(PicturePipelineOnXvfb, KnownColoursComeBackInPlace) {
    PaintQuadrants();
    for (int zoom : {0, 2, 3}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        Pipeline pipeline(zoom);
        ASSERT_TRUE(pipeline.ok());
        ASSERT_TRUE(pipeline->CopyScreen());
        pipeline->Scale();
        int w = pipeline->pictureWidth(), h = pipeline->pictureHeight();
        EXPECT_TRUE(Near(FramePixel(*pipeline, w / 4, h / 4), kRed)) << "no red-blue swap, no flip";
        EXPECT_TRUE(Near(FramePixel(*pipeline, 3 * w / 4, h / 4), kGreen));
        EXPECT_TRUE(Near(FramePixel(*pipeline, w / 4, 3 * h / 4), kBlue));
        EXPECT_TRUE(Near(FramePixel(*pipeline, 0, 0), kRed));
        EXPECT_TRUE(Near(FramePixel(*pipeline, w - 1, 0), kGreen));
        EXPECT_TRUE(Near(FramePixel(*pipeline, 0, h - 1), kBlue));
    }
}

TEST_F(PicturePipelineOnXvfb, TheCursorIsDrawnAtItsHotspotAndClippedAtTheEdge) {
    painter_->Fill(0, 0, 1024, 768, kWhite);
    struct Case {
        const char* description;
        int x, y;
    };
    const Case cases[] = {{"in the middle", 500, 400}, {"at the bottom-right corner", 1023, 767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        painter_->MovePointer(c.x, c.y);
        painter_->Sync();
        Pipeline pipeline(0);
        ASSERT_TRUE(pipeline.ok());
        ASSERT_TRUE(pipeline->CopyScreen());
        pipeline->DrawCursor();
        pipeline->Scale();
        // The bounding box of everything that is not white is the cursor's visible part.
        int left = 1024, top = 768, right = -1, bottom = -1;
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x)
                if (fixtures::ColourDistance(FramePixel(*pipeline, x, y), kWhite) > 2) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << "a cursor was drawn";
        // Xvfb's root cursor is 16 x 16 with its hotspot at (7, 7).
        EXPECT_GE(left, c.x - 7);
        EXPECT_GE(top, c.y - 7);
        EXPECT_LE(right, std::min(c.x + 8, 1023));
        EXPECT_LE(bottom, std::min(c.y + 8, 767));
        EXPECT_LE(std::abs((left + right) / 2 - c.x), c.x == 500 ? 2 : 8);
    }
}

// With WebRTC viewers alone, pictures go to the planes' sink without a JPEG encode; the next
// JPEG picture still carries every change made meanwhile, byte for byte as a pipeline that
// encoded all along makes it.
TEST_F(PicturePipelineOnXvfb, TheJpegAfterPicturesWithoutAnEncodeMissesNoChange) {
    PaintQuadrants();
    Pipeline skipping(0), encoding(0);
    ASSERT_TRUE(skipping.ok() && encoding.ok());
    std::vector<bool> changed;
    skipping->SetPlanesSink([&](const PlanarPicture&, bool c) { changed.push_back(c); });
    skipping->TakePicture(true);
    encoding->TakePicture(true);
    const Pipeline::Picture first = skipping.last();
    const int64_t encodedRows = skipping->work().encodedRows;

    painter_->Fill(100, 100, 50, 30, kWhite);
    painter_->Sync();
    skipping->TakePicture(false);
    skipping->TakePicture(false);  // nothing new
    painter_->Fill(600, 500, 20, 20, kRed);
    painter_->Sync();
    skipping->TakePicture(false);
    EXPECT_EQ(skipping->work().encodedRows, encodedRows) << "no encode without JPEG viewers";
    EXPECT_EQ(skipping.last(), first);
    EXPECT_EQ(skipping->work().pictures, 4);

    skipping->TakePicture(true);
    encoding->TakePicture(true);
    EXPECT_EQ(changed, (std::vector<bool>{true, true, false, true, false}));
    ASSERT_TRUE(skipping.last() && encoding.last());
    EXPECT_TRUE(*skipping.last() == *encoding.last());
    EXPECT_TRUE(Near(FramePixel(*skipping, 110, 110), kWhite));
    EXPECT_TRUE(Near(FramePixel(*skipping, 610, 510), kRed));
}

TEST(PicturePipeline, FineStripesAverageToTheirMeanGrey) {
    XvfbServer x(2560, 1280);  // 25 % and 10 % are whole ratios of this screen
    ASSERT_TRUE(x.ok());
    x.Export();
    XPainter painter(x.display());
    painter.Stripes(0, 0, 2560, 1280, 0x000000, kWhite);
    painter.MovePointer(0, 0);
    painter.Sync();
    for (int zoom : {3, 4}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        Pipeline pipeline(zoom);
        ASSERT_TRUE(pipeline.ok());
        ASSERT_TRUE(pipeline->CopyScreen());
        pipeline->Scale();
        int worst = 0;
        for (int y = 16; y < pipeline->pictureHeight(); y += 7)
            for (int x = 16; x < pipeline->pictureWidth(); x += 5)
                worst = std::max(worst,
                                 fixtures::ColourDistance(FramePixel(*pipeline, x, y), 0x808080));
        EXPECT_LE(worst, 2) << "one-pixel stripes shrink to grey, not to black or white";
    }
}

}  // namespace
