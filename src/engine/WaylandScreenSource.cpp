/*
 * Opens a screen-cast session through the portal, then the PipeWire stream on the session's
 * descriptor and node, and copies its frames into an owned buffer of 4 bytes per pixel whose size
 * is fixed when the stream opens. A stream failure or a closed portal session ends the process
 * through EndOnScreenCastLoss. The stream is destroyed before the session it reads.
 */
#include "engine/WaylandScreenSource.h"

#include <string>

#include "platform/log/Log.h"
#include "platform/wayland/PipeWireScreen.h"
#include "platform/wayland/ScreenCastLoss.h"
#include "platform/wayland/ScreenCastPortal.h"

Expected<std::unique_ptr<WaylandScreenSource>> WaylandScreenSource::Open(
    const ScreenCastSettings& settings) {
    auto portal = ScreenCastPortal::Open(settings);
    // Any portal failure, such as a refused share dialog, is passed on unchanged, and no stream is
    // opened.
    if (!portal) return portal.error();
    auto frames =
        PipeWireScreen::Open((*portal)->pipeWireFd(), (*portal)->nodeId(),
                             [](const std::string& what) { EndOnScreenCastLoss(what.c_str()); });
    if (!frames) return frames.error();
    // A zero size would leave the pixel buffer empty and the stride zero, so such a stream is
    // refused here.
    if ((*frames)->width() <= 0 || (*frames)->height() <= 0)
        return Failure{"read the screen's frames", "the stream has no size"};
    // Without a viewer the loop reads nothing: the watch notices the end of sharing meanwhile.
    (*portal)->WatchForClose([] { EndOnScreenCastLoss("the portal closed the session"); });
    LogInfo(
        "screen: a Wayland monitor of %dx%d through the ScreenCast portal (PipeWire node %u, "
        "cursor %s)",
        (*frames)->width(), (*frames)->height(), (*portal)->nodeId(),
        (*portal)->cursorEmbedded() ? "in the frames" : "not offered");
    return std::unique_ptr<WaylandScreenSource>(
        new WaylandScreenSource(std::move(*portal), std::move(*frames)));
}

WaylandScreenSource::WaylandScreenSource(std::unique_ptr<ScreenCastPortal> portal,
                                         std::unique_ptr<PipeWireScreen> frames)
    : portal_(std::move(portal)),
      frames_(std::move(frames)),
      width_(frames_->width()),
      height_(frames_->height()),
      pixels_(size_t(width_) * 4 * size_t(height_), 0) {}

WaylandScreenSource::~WaylandScreenSource() {
    frames_.reset();  // before the session whose stream it reads
    portal_.reset();
}

bool WaylandScreenSource::CollectDamage(RowSet& rows) {
    // The stream marks its changed rows in the set's flags; a damage-reporting stream has nothing
    // to fail here, so the result is always true.
    frames_->CollectDamage(rows.flags());
    return true;
}

bool WaylandScreenSource::CopyAll() {
    return CopyRows(0, height_);
}

bool WaylandScreenSource::CopyRows(int top, int bottom) {
    // The destination starts top rows into the buffer: with top = 10 and width 1920 the offset is
    // 10 * 7680 = 76,800 bytes.
    return frames_->CopyRows(top, bottom, width_, pixels_.data() + size_t(top) * size_t(stride()),
                             stride());
}
