// The camera drawn into the pictures by the engine: the test camera's pattern at its corner in
// the picture's planes, the desktop around it untouched, only the camera's rows of MCUs encoded
// anew while the desktop stands still, the camera kept when the screen under it changes and the
// cursor kept on top of it, moved and hidden as the window asks; against a real X server and the
// real device monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "HostWindow.h"
#include "JpegImage.h"
#include "MediaTestEnvironment.h"
#include "XPainter.h"
#include "XvfbServer.h"
#include "capture/CameraFrames.h"
#include "engine/LiveControls.h"
#include "engine/PicturePipeline.h"
#include "engine/RunConfig.h"
#include "engine/X11ScreenSource.h"

namespace {

const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr uint32_t kDesktop = 0x406080, kOtherDesktop = 0xC0A040;
// The camera at the top-left corner, 8 pixels from the edges.
constexpr int kCameraLeft = 8, kCameraTop = 8;

// Colour of a picture pixel from the planes, as 0xRRGGBB (full-range BT.601, as a JPEG
// decoder turns it back).
uint32_t PicturePixel(const PicturePipeline& pipeline, int x, int y) {
    const PlanarPicture& p = pipeline.picture();
    const double luma = p.luma(y)[x], cb = p.cb(y / 2)[x / 2] - 128.0,
                 cr = p.cr(y / 2)[x / 2] - 128.0;
    auto level = [](double v) { return uint32_t(std::clamp(std::lround(v), 0L, 255L)); };
    return level(luma + 1.402 * cr) << 16 | level(luma - 0.344136 * cb - 0.714136 * cr) << 8 |
           level(luma + 1.772 * cb);
}

// The camera's rectangle as the picture shows it, in camera pixels.
capture_test::PixelAt CameraInPicture(const PicturePipeline& pipeline) {
    const double scale = double(pipeline.pictureWidth()) / kScreenWidth;
    return [&pipeline, scale](int x, int y) {
        const uint32_t c =
            PicturePixel(pipeline, int((kCameraLeft + x) * scale), int((kCameraTop + y) * scale));
        return capture_test::Rgb{int(c >> 16), int((c >> 8) & 0xff), int(c & 0xff)};
    };
}

class CameraInPictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        xvfb.Export();
        ASSERT_TRUE(painter.ok());
        painter.Fill(0, 0, kScreenWidth, kScreenHeight, kDesktop);
        painter.MovePointer(1000, 750);
        painter.Sync();
    }
    void TearDown() override { capture_test::DefaultTestDevices(); }

    // A pipeline from the screen at the zoom with the camera drawn in at the top-left corner,
    // once the camera has sent its first frame.
    std::unique_ptr<PicturePipeline> Pipeline(int32_t zoom, const std::string& camera) {
        auto source = X11ScreenSource::Open();
        auto frames = CameraFrames::Open(camera, {352, 288}, 15);
        if (!source || !frames) {
            ADD_FAILURE() << "cannot open the screen or the camera";
            return nullptr;
        }
        auto made = PicturePipeline::Make(std::move(*source), zoom, live, [](auto) {});
        if (!made) return nullptr;
        auto shared = std::make_shared<const CameraFrames>(std::move(*frames));
        for (int i = 0; i < 100 && shared->Newest().serial == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (*made)->AddCamera(shared);  // at the live controls' place: top-left
        return std::move(*made);
    }

    fixtures::XvfbServer xvfb{kScreenWidth, kScreenHeight};
    fixtures::XPainter painter{xvfb.display()};
    LiveControls live{DefaultRunConfig()};
};

TEST_F(CameraInPictureTest, StaticDesktop_encodesOnlyTheCameraRowsAgain) {
    const struct {
        int32_t zoom;
        int64_t cameraMcuRows;  // screen rows 8..295, in rows of 16 picture rows
    } rows[] = {{0, 19}, {2, 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE("zoom " + std::to_string(ZoomPercent(row.zoom)) + " %");
        std::unique_ptr<PicturePipeline> pipeline = Pipeline(row.zoom, "Test Camera");
        ASSERT_TRUE(pipeline);
        pipeline->TakePicture();
        EXPECT_TRUE(capture_test::ShowsColourBars(CameraInPicture(*pipeline)))
            << capture_test::Describe(CameraInPicture(*pipeline));
        const double scale = double(pipeline->pictureWidth()) / kScreenWidth;
        for (auto [x, y] : {std::pair{4, 4}, {370, 100}, {100, 305}, {700, 400}, {1000, 20}})
            EXPECT_LE(fixtures::ColourDistance(
                          PicturePixel(*pipeline, int(x * scale), int(y * scale)), kDesktop),
                      4)
                << "at " << x << "," << y;
        int camerasEncoded = 0;
        for (int i = 0; i < 15; ++i) {
            const int64_t encoded = pipeline->work().encodedRows,
                          copied = pipeline->work().copiedRows;
            std::this_thread::sleep_for(std::chrono::milliseconds(70));
            pipeline->TakePicture();
            const int64_t encodedNow = pipeline->work().encodedRows - encoded;
            EXPECT_TRUE(encodedNow == 0 || encodedNow == row.cameraMcuRows) << encodedNow;
            const int64_t copiedNow = pipeline->work().copiedRows - copied;
            EXPECT_TRUE(copiedNow == 0 || copiedNow == 288) << copiedNow;
            camerasEncoded += encodedNow != 0;
        }
        EXPECT_GE(camerasEncoded, 5) << "the live camera is not encoded anew";
    }
}

TEST_F(CameraInPictureTest, ScreenChangedUnderAStillCamera_keepsTheCamera) {
    // A camera that sends two frames and then nothing more.
    capture_test::SetTestDevices(
        {capture_test::DeviceLine("Video/Source", "Still Camera",
                                  "video/x-raw,format=I420,width=352,height=288,framerate=15/1",
                                  "videotestsrc is-live=true num-buffers=2")});
    std::unique_ptr<PicturePipeline> pipeline = Pipeline(0, "Still Camera");
    ASSERT_TRUE(pipeline);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both frames are in
    pipeline->TakePicture();
    ASSERT_TRUE(capture_test::ShowsColourBars(CameraInPicture(*pipeline)));
    painter.Fill(0, 0, kScreenWidth, kScreenHeight, kOtherDesktop);
    painter.Sync();
    const int64_t encoded = pipeline->work().encodedRows;
    pipeline->TakePicture();
    EXPECT_EQ(pipeline->work().encodedRows - encoded, kScreenHeight / 16);
    EXPECT_TRUE(capture_test::ShowsColourBars(CameraInPicture(*pipeline)))
        << "the camera went with the screen under it: "
        << capture_test::Describe(CameraInPicture(*pipeline));
    EXPECT_LE(fixtures::ColourDistance(PicturePixel(*pipeline, 370, 100), kOtherDesktop), 4);
}

TEST_F(CameraInPictureTest, CursorAcrossTheCameraEdge_staysOnTopOfEveryFrame) {
    // The 16 x 16 cursor (hotspot 7, 7) over the camera's right edge, in the bars.
    const int cursorLeft = kCameraLeft + 352 - 8, cursorTop = 93;
    painter.MovePointer(cursorLeft + 7, cursorTop + 7);
    painter.Sync();
    std::unique_ptr<PicturePipeline> pipeline = Pipeline(0, "Test Camera");
    ASSERT_TRUE(pipeline);
    pipeline->TakePicture();
    const auto cursorArea = [&] {
        std::vector<uint8_t> luma;
        for (int y = cursorTop; y < cursorTop + 16; ++y)
            for (int x = cursorLeft; x < cursorLeft + 16; ++x)
                luma.push_back(pipeline->picture().luma(y)[x]);
        return luma;
    };
    const std::vector<uint8_t> first = cursorArea();
    int cameraFrames = 0;
    for (int i = 0; i < 10; ++i) {
        const int64_t encoded = pipeline->work().encodedRows;
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        pipeline->TakePicture();
        cameraFrames += pipeline->work().encodedRows != encoded;
        EXPECT_TRUE(cursorArea() == first) << "picture " << i << ": the cursor's pixels changed";
    }
    EXPECT_GE(cameraFrames, 3);
    // Without the cursor the area would be the bars and the desktop: it is not.
    painter.MovePointer(1000, 750);
    painter.Sync();
    pipeline->TakePicture();
    EXPECT_FALSE(cursorArea() == first) << "no cursor was drawn there";
}

// The window's corner buttons and its Visible box move and hide the camera during a run.
TEST_F(CameraInPictureTest, MovedOrHidden_leavesTheDesktopWhereItWas) {
    painter.MovePointer(kScreenWidth / 2, kScreenHeight / 2);  // away from every corner
    painter.Sync();
    std::unique_ptr<PicturePipeline> pipeline = Pipeline(0, "Test Camera");
    ASSERT_TRUE(pipeline);
    const auto cameraAt = [&](int left, int top) {
        return capture_test::ShowsColourBars([&](int x, int y) {
            const uint32_t c = PicturePixel(*pipeline, left + x, top + y);
            return capture_test::Rgb{int(c >> 16), int((c >> 8) & 0xff), int(c & 0xff)};
        });
    };
    const auto desktopAt = [&](int left, int top) {
        for (auto [x, y] : {std::pair{10, 10}, {340, 10}, {176, 144}, {10, 270}, {340, 270}})
            if (fixtures::ColourDistance(PicturePixel(*pipeline, left + x, top + y), kDesktop) > 4)
                return false;
        return true;
    };
    constexpr int kRight = kScreenWidth - 360, kBottom = kScreenHeight - 296;
    const struct {
        const char* description;
        CameraPlace place;
        bool shown;
        int left, top;  // where the camera is now
        int leftBefore, topBefore;
    } steps[] = {
        {"at the start", CameraPlace::TopLeft, true, 8, 8, -1, -1},
        {"moved", CameraPlace::BottomRight, true, kRight, kBottom, 8, 8},
        {"hidden", CameraPlace::BottomRight, false, -1, -1, kRight, kBottom},
        {"shown elsewhere", CameraPlace::TopRight, true, kRight, 8, kRight, kBottom},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.description);
        live.cameraPlace = step.place;
        live.cameraShown = step.shown;
        pipeline->TakePicture();
        if (step.left >= 0) {
            EXPECT_TRUE(cameraAt(step.left, step.top));
        }
        if (step.leftBefore >= 0) {
            EXPECT_TRUE(desktopAt(step.leftBefore, step.topBefore));
        }
    }
}

TEST(CameraInPicture, AskedOrOnWayland) {
    const struct {
        bool asked;
        ScreenKind screen;
        const char* waylandDisplay;  // the session's WAYLAND_DISPLAY; null: unset
        bool inPicture;
    } rows[] = {
        {false, ScreenKind::X11, "wayland-1", false}, {true, ScreenKind::X11, nullptr, true},
        {false, ScreenKind::Wayland, nullptr, true},  {true, ScreenKind::Wayland, nullptr, true},
        {false, ScreenKind::Auto, nullptr, false},    {false, ScreenKind::Auto, "wayland-1", true},
    };
    const std::string session =
        std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "";
    const std::string display =
        std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("XDG_SESSION_TYPE");
    for (const auto& row : rows) {
        if (row.waylandDisplay)
            setenv("WAYLAND_DISPLAY", row.waylandDisplay, 1);
        else
            unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(CameraInPicture(row.asked, row.screen), row.inPicture)
            << row.asked << " " << int(row.screen) << " " << (row.waylandDisplay ? "wayland" : "-");
    }
    if (!session.empty()) setenv("XDG_SESSION_TYPE", session.c_str(), 1);
    if (!display.empty())
        setenv("WAYLAND_DISPLAY", display.c_str(), 1);
    else
        unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
