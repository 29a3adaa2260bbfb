#include "engine/PicturePipeline.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "engine/CameraOverlay.h"
#include "engine/JpegRows.h"
#include "engine/RunConfig.h"
#include "platform/image/PlanarScaler.h"

namespace {

// The picture side for a screen side: the zoomed size cut to a multiple of 64, and at least
// 64 so that every zoom of every screen gives a picture.
int32_t PictureSide(int32_t screenSide, int32_t zoom) {
    if (screenSide <= 0) return 0;
    int32_t side = ZoomedSize(screenSide, zoom) & ~63;
    return side < 64 ? 64 : side;
}

// Screen bands closer than this are copied with one request.
constexpr int kCopyGap = 16;

void AddCursorRows(const CursorPlace& cursor, RowSet& rows) {
    rows.Add(cursor.top, cursor.top + cursor.height);
}

}  // namespace

Expected<std::unique_ptr<PicturePipeline>> PicturePipeline::Make(
    std::unique_ptr<ScreenSource> source, int32_t zoom, const LiveControls& live, Sink sink) {
    const int width = PictureSide(source->width(), zoom);
    const int height = PictureSide(source->height(), zoom);
    try {
        PlanarPicture picture(width, height);
        return std::unique_ptr<PicturePipeline>(
            new PicturePipeline(std::move(source), std::move(picture), live, std::move(sink)));
    } catch (const std::bad_alloc&) {
        return Failure{"make the picture buffer", "out of memory"};
    }
}

PicturePipeline::PicturePipeline(std::unique_ptr<ScreenSource> source, PlanarPicture picture,
                                 const LiveControls& live, Sink sink)
    : live_(live),
      sink_(std::move(sink)),
      source_(std::move(source)),
      screenWidth_(source_->width()),
      screenHeight_(source_->height()),
      picture_(std::move(picture)),
      changes_(*source_),
      scaler_(std::make_unique<PlanarScaler>(screenWidth_, screenHeight_, picture_.width(),
                                             picture_.height())),
      jpeg_(std::make_unique<JpegRows>(2)),
      grabRows_(screenHeight_),
      screenRows_(screenHeight_),
      copyRows_(screenHeight_),
      scaleRows_(picture_.height()) {}

PicturePipeline::~PicturePipeline() = default;

void PicturePipeline::AddCamera(std::shared_ptr<const CameraFrames> camera) {
    camera_ = std::make_unique<CameraOverlay>(std::move(camera), screenWidth_, screenHeight_);
}

void PicturePipeline::TakePicture(bool jpeg) {
    if (!CopyScreen()) return;
    DrawCamera();
    DrawCursor();
    MarkRowsToScale();  // EncodeAndSend scales them
    if (jpeg)
        EncodeAndSend();
    else
        HandOnPlanes();
}

bool PicturePipeline::CopyScreen() {
    cursor_ = source_->FetchCursor();
    grabRows_.Clear();
    // Drawing after this look is in the next one, even when this copy already has it.
    const bool told = changes_.BeforeCopy(grabRows_);
    // A new camera frame changes its rows as a window drawn on would: copied anew, drawn again.
    if (camera_) camera_->Look(grabRows_, live_.cameraPlace, live_.cameraShown);
    if (!told || !copyValid_) {
        // The whole screen: the first time, after a failure, or without damage reports.
        copyValid_ = false;
        cursorInCopy_ = false;
        copyRows_.AddAll();
        if (!source_->CopyAll()) return false;
        work_.copiedRows = work_.copiedRows + screenHeight_;
        changes_.AfterWholeCopy(grabRows_);
    } else if (!CopyChangedRows(grabRows_)) {
        copyValid_ = false;
        return false;
    }
    copyValid_ = true;
    screenRows_.Merge(grabRows_);
    return true;
}

// Copies the rows drawn on, and those of the cursor drawn into the copy when it must go: it
// moved or changed, or a copied row would cut it (blending it again over itself would darken
// it). Rows between nearby bands are copied too (one request for both), unchanged.
bool PicturePipeline::CopyChangedRows(RowSet& rows) {
    copyRows_ = rows;
    rows.ForEachRun(kCopyGap, [&](int begin, int end) { copyRows_.Add(begin, end); });
    if (cursorInCopy_) {
        bool touched = !(cursor_ == cursorShown_);
        const int top = std::max(0, cursorShown_.top);
        const int bottom = std::min(screenHeight_, cursorShown_.top + cursorShown_.height);
        for (int y = top; y < bottom && !touched; ++y) touched = copyRows_.contains(y);
        if (touched) {
            AddCursorRows(cursorShown_, rows);
            AddCursorRows(cursorShown_, copyRows_);
            cursorInCopy_ = false;
        }
    }
    bool copied = true;
    copyRows_.ForEachRun(0, [&](int begin, int end) {
        copied = copied && source_->CopyRows(begin, end);
        work_.copiedRows = work_.copiedRows + (end - begin);
    });
    return copied;
}

void PicturePipeline::DrawCamera() {
    if (camera_) camera_->Draw(source_->canvas(), source_->stride(), copyRows_);
}

void PicturePipeline::DrawCursor() {
    if (cursorInCopy_) return;  // still drawn where it is: nothing changed
    source_->DrawCursor();
    cursorInCopy_ = true;
    // With damage reports the cursor is drawn anew only where its rows were copied anew.
    if (changes_.fromDamage() || !(cursor_ == cursorShown_)) {
        AddCursorRows(cursorShown_, screenRows_);
        AddCursorRows(cursor_, screenRows_);
    }
    cursorShown_ = cursor_;
}

void PicturePipeline::Scale() {
    MarkRowsToScale();
    ScaleMarkedRows(0, picture_.height());
}

// Marks the picture rows to scale anew: those that average a changed screen row.
void PicturePipeline::MarkRowsToScale() {
    if (!cursorInCopy_ && cursorShown_.width > 0) {  // this picture goes without the cursor
        AddCursorRows(cursorShown_, screenRows_);
        cursorShown_ = {};
    }
    if (screenRows_.empty()) return;
    std::vector<int> above(size_t(screenHeight_) + 1, 0);  // changed rows above each row
    for (int y = 0; y < screenHeight_; ++y)
        above[size_t(y) + 1] = above[size_t(y)] + (screenRows_.contains(y) ? 1 : 0);
    int64_t marked = 0;
    for (int y = 0; y < picture_.height(); ++y) {
        int first, count;
        scaler_->SourceRows(y, &first, &count);
        if (above[size_t(first + count)] > above[size_t(first)]) {
            scaleRows_.Add(y, y + 1);
            picture_.changed[size_t(y)] = 1;
            ++marked;
        }
    }
    screenRows_.Clear();
    work_.scaledRows = work_.scaledRows + marked;
}

// Scales the marked rows among top .. bottom - 1 (and their pairs' other rows, which share
// chroma rows). Threads may scale rows apart at once, in bands of even rows.
void PicturePipeline::ScaleMarkedRows(int top, int bottom) {
    scaleRows_.ForEachRun(
        0,
        [&](int begin, int end) {
            scaleRows_.Remove(begin, end);
            scaler_->ScaleRows(source_->pixels(), source_->stride(), picture_, begin, end);
        },
        top, bottom);
}

void PicturePipeline::EncodeAndSend() {
    const JpegRows::Settings now{live_.quality, live_.gray ? 1 : 0, live_.smoothing ? 1 : 0};
    // The second thread only when one would make a picture late: on machines whose two
    // processors share a core's units, a split costs a fifth to a third more processor time.
    const int32_t rate = std::max<int32_t>(1, live_.rate);
    jpeg_->SplitAbove(std::chrono::nanoseconds(std::chrono::seconds(1)) * 2 / 5 / rate);
    const bool changed = AnyRowChanged();
    // The last JPEG picture missed the changes of the pictures made without an encode.
    if (jpegBehind_) std::fill(picture_.changed.begin(), picture_.changed.end(), 1);
    jpegBehind_ = false;
    // Rows marked to scale are scaled as the encoder comes to them, while still in the cache.
    const bool encoded =
        jpeg_->Encode(picture_, now, &picture_.changed,
                      [this](int32_t top, int32_t bottom) { ScaleMarkedRows(top, bottom); });
    ScaleMarkedRows(0, picture_.height());  // rows the encoder did not come to (it failed)
    std::fill(picture_.changed.begin(), picture_.changed.end(), 0);
    work_.encodedRows = work_.encodedRows + jpeg_->encodedRows();
    // A failed encode leaves no picture; such a picture is not sent at all.
    if (encoded) {
        sink_(jpeg_->picture());  // unchanged, the last part goes again
        work_.pictures = work_.pictures + 1;
    }
    if (planesSink_) planesSink_(picture_, changed);
}

bool PicturePipeline::AnyRowChanged() const {
    return std::find(picture_.changed.begin(), picture_.changed.end(), 1) != picture_.changed.end();
}

void PicturePipeline::HandOnPlanes() {
    ScaleMarkedRows(0, picture_.height());
    const bool changed = AnyRowChanged();
    std::fill(picture_.changed.begin(), picture_.changed.end(), 0);
    jpegBehind_ = jpegBehind_ || changed;
    work_.pictures = work_.pictures + 1;
    if (planesSink_) planesSink_(picture_, changed);
}
