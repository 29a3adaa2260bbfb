#include "engine/ScreenGrabber.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "engine/JpegRows.h"
#include "engine/RowHashes.h"
#include "platform/image/PlanarScaler.h"
#include "platform/log/Log.h"
#include "platform/threads/ThreadName.h"
#include "platform/x11/ConnectionWatch.h"
#include "platform/x11/ScreenCapture.h"
#include "platform/x11/ScreenDamage.h"
#include "platform/x11/XConnectionLoss.h"
#include "server/Server.h"

namespace {

// The picture side for a screen side: the zoomed size cut to a multiple of 64, and at least
// 64 so that every zoom of every screen gives a picture.
int32_t FrameSide(int32_t screenSide, int32_t zoom) {
    if (screenSide <= 0) return 0;
    int32_t side = ZoomedSize(screenSide, zoom) & ~63;
    return side < 64 ? 64 : side;
}

// Screen bands closer than this are copied with one request.
constexpr int kCopyGap = 16;

}  // namespace

CScreenGrabber::CScreenGrabber(const RunConfig& config, const LiveControls& live, CServer& server)
    : live_(live), server_(server) {
    server_.SetViewerListener([this] {
        viewerArrived_ = true;
        wake_.Set();
    });
    CreateSurfaces(config.zoom);
}

CScreenGrabber::~CScreenGrabber() {
    ReleaseSurfaces();
}

int32_t CScreenGrabber::RequestStop() {
    const int32_t signalled = CThread::RequestStop();
    wake_.Set();
    return signalled;
}

int32_t CScreenGrabber::Run() {
    NameThisThread("dc-capture");
    bool streaming = false, arrived = false;
    while (WaitForSlot(streaming, arrived)) {
        if (!live_.still) TakePicture();
        // A picture for a newcomer comes on top of the timeline's.
        if (!arrived) schedule_.Advance(FrameScheduler::Clock::now(), live_.rate);
    }
    return 0;
}

bool CScreenGrabber::WaitForSlot(bool& streaming, bool& arrived) {
    using Clock = FrameScheduler::Clock;
    for (;;) {
        // Reset before looking, so that a wake-up after the look is not lost.
        wake_.Reset();
        if (StopRequested(0)) return false;
        arrived = viewerArrived_.exchange(false);
        if (server_.PictureViewers() == 0) {
            streaming = false;  // nobody watches: no picture, no timer, until somebody comes
            wake_.Wait(-1);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!streaming) {  // the first viewer: the timeline starts now
            schedule_.Restart(now, live_.rate);
            streaming = true;
            arrived = false;
        }
        if (arrived) return true;
        const Clock::duration left = schedule_.Remaining(now, live_.rate);
        if (left <= Clock::duration::zero()) return true;
        // Rounded up: waking early would only mean another wait.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        wake_.Wait(int(std::min<int64_t>(ms, 1000)));
    }
}

void CScreenGrabber::TakePicture() {
    if (!GrabScreen()) return;
    DrawCursor();
    if (!MarkRowsToScale()) return;  // SendFrame scales them
    SendFrame();
}

void CScreenGrabber::CreateSurfaces(int32_t zoom) {
    std::string failure;
    screenWatch_.reset();
    screen_ = ScreenCapture::Open(nullptr, &failure);
    if (!screen_) {
        screenResult = PieceResult::Failed("open the screen", failure);
        return;
    }
    // Without a viewer the loop makes no X call: the watch notices the server's end meanwhile.
    screenWatch_ = std::make_unique<ConnectionWatch>(
        screen_->connectionFd(),
        [display = screen_->displayName()] { EndOnXConnectionLoss(display.c_str()); });
    screenWidth = screen_->width();
    screenHeight = screen_->height();
    frameWidth = FrameSide(screenWidth, zoom);
    frameHeight = FrameSide(screenHeight, zoom);
    try {
        frame = std::make_unique<PlanarPicture>(frameWidth, frameHeight);
    } catch (const std::bad_alloc&) {
        screenResult = PieceResult::Failed("make the picture buffer", "out of memory");
        return;
    }
    scaler_ = std::make_unique<PlanarScaler>(screenWidth, screenHeight, frameWidth, frameHeight);
    damage_ = ScreenDamage::Open(screen_->x(), screen_->y(), screenWidth, screenHeight);
    if (!damage_) rowHashes_ = std::make_unique<RowHashes>();
    jpeg_ = std::make_unique<JpegRows>(2);
    grabRows_.Reset(screenHeight);
    screenRows_.Reset(screenHeight);
    copyRows_.Reset(screenHeight);
    scaleRows_.Reset(frameHeight);
    screenResult = PieceResult::Ok();
}

bool CScreenGrabber::GrabScreen() {
    if (!screen_) return false;
    cursor_ = screen_->FetchCursor();
    grabRows_.Clear();
    // Damage drawn after this look is in the next one, even when this copy already has it.
    const bool told = damage_ && damage_->Collect(grabRows_.flags());
    if (!told || !copyValid_) {
        // The whole screen: the first time, after a failure, or without damage reports.
        copyValid_ = false;
        cursorInCopy_ = false;
        if (!screen_->Grab()) return false;
        work.copiedRows = work.copiedRows + screenHeight;
        if (rowHashes_)
            rowHashes_->Compare(screen_->pixels(), screen_->stride(), screenWidth, screenHeight,
                                grabRows_.flags());
        else
            grabRows_.AddAll();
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
bool CScreenGrabber::CopyChangedRows(RowSet& rows) {
    copyRows_ = rows;
    rows.ForEachRun(kCopyGap, [&](int begin, int end) { copyRows_.Add(begin, end); });
    if (cursorInCopy_) {
        bool touched = !(cursor_ == cursorShown_);
        const int top = std::max(0, cursorShown_.top);
        const int bottom = std::min(screenHeight, cursorShown_.top + cursorShown_.height);
        for (int y = top; y < bottom && !touched; ++y) touched = copyRows_.contains(y);
        if (touched) {
            MarkCursorRows(cursorShown_, rows);
            MarkCursorRows(cursorShown_, copyRows_);
            cursorInCopy_ = false;
        }
    }
    bool copied = true;
    copyRows_.ForEachRun(0, [&](int begin, int end) {
        copied = copied && screen_->GrabRows(begin, end);
        work.copiedRows = work.copiedRows + (end - begin);
    });
    return copied;
}

void CScreenGrabber::MarkCursorRows(const CursorBox& box, RowSet& rows) const {
    rows.Add(box.top, box.top + box.height);
}

void CScreenGrabber::DrawCursor() {
    if (!screen_ || cursorInCopy_) return;  // still drawn where it is: nothing changed
    screen_->DrawFetchedCursor();
    cursorInCopy_ = true;
    // With damage reports the cursor is drawn anew only where its rows were copied anew.
    if (damage_ || !(cursor_ == cursorShown_)) {
        MarkCursorRows(cursorShown_, screenRows_);
        MarkCursorRows(cursor_, screenRows_);
    }
    cursorShown_ = cursor_;
}

bool CScreenGrabber::ScaleFrame() {
    if (!MarkRowsToScale()) return false;
    ScaleMarkedRows(0, frameHeight);
    return true;
}

// Marks the picture rows to scale anew: those that average a changed screen row.
bool CScreenGrabber::MarkRowsToScale() {
    if (!screen_ || !scaler_ || !frame) return false;
    if (!cursorInCopy_ && cursorShown_.width > 0) {  // this picture goes without the cursor
        MarkCursorRows(cursorShown_, screenRows_);
        cursorShown_ = {};
    }
    if (screenRows_.empty()) return true;
    std::vector<int> above(size_t(screenHeight) + 1, 0);  // changed rows above each row
    for (int y = 0; y < screenHeight; ++y)
        above[size_t(y) + 1] = above[size_t(y)] + (screenRows_.contains(y) ? 1 : 0);
    int64_t marked = 0;
    for (int y = 0; y < frameHeight; ++y) {
        int first, count;
        scaler_->SourceRows(y, &first, &count);
        if (above[size_t(first + count)] > above[size_t(first)]) {
            scaleRows_.Add(y, y + 1);
            frame->changed[size_t(y)] = 1;
            ++marked;
        }
    }
    screenRows_.Clear();
    work.scaledRows = work.scaledRows + marked;
    return true;
}

// Scales the marked rows among top .. bottom - 1 (and their pairs' other rows, which share
// chroma rows). Threads may scale rows apart at once, in bands of even rows.
void CScreenGrabber::ScaleMarkedRows(int top, int bottom) {
    scaleRows_.ForEachRun(
        0,
        [&](int begin, int end) {
            scaleRows_.Remove(begin, end);
            scaler_->ScaleRows(screen_->pixels(), screen_->stride(), *frame, begin, end);
        },
        top, bottom);
}

void CScreenGrabber::ReleaseSurfaces() {
    jpeg_.reset();
    rowHashes_.reset();
    damage_.reset();
    scaler_.reset();
    screenWatch_.reset();  // before the connection it watches closes
    screen_.reset();
    frame.reset();
}

void CScreenGrabber::SendFrame() {
    if (!jpeg_ || !frame) return;
    const JpegRows::Settings now{live_.quality, live_.gray ? 1 : 0, live_.smoothing ? 1 : 0};
    // The second thread only when one would make a picture late: on machines whose two
    // processors share a core's units, a split costs a fifth to a third more processor time.
    const int32_t rate = std::max<int32_t>(1, live_.rate);
    jpeg_->SplitAbove(std::chrono::nanoseconds(std::chrono::seconds(1)) * 2 / 5 / rate);
    // Rows marked to scale are scaled as the encoder comes to them, while still in the cache.
    const bool encoded =
        jpeg_->Encode(*frame, now, &frame->changed,
                      [this](int32_t top, int32_t bottom) { ScaleMarkedRows(top, bottom); });
    ScaleMarkedRows(0, frameHeight);  // rows the encoder did not come to (it failed)
    std::fill(frame->changed.begin(), frame->changed.end(), 0);
    work.encodedRows = work.encodedRows + jpeg_->encodedRows();
    // A failed encode leaves no picture; such a picture is not sent at all.
    if (!encoded) return;
    server_.BroadcastPicture(jpeg_->picture());  // unchanged, the last part goes again
    work.pictures = work.pictures + 1;
}
