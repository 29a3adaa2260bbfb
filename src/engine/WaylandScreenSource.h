#pragma once
// The Wayland screen as a screen source: one monitor shared through the desktop's ScreenCast
// portal, its frames read from PipeWire with their damage. The compositor sends a frame only
// when something changed, so a copy is the latest frame, never a wait for one; the cursor comes
// drawn into the frames where the portal offers that. While it lives, the end of the sharing
// (the user stops it, the portal or the compositor goes) ends the process as a lost X server
// does (see ScreenCastLoss.h). Thread contract as ScreenSource's.
#include <memory>
#include <vector>

#include "engine/ScreenSource.h"
#include "platform/Expected.h"
#include "platform/wayland/ScreenCastSettings.h"

class PipeWireScreen;
class ScreenCastPortal;

class WaylandScreenSource : public ScreenSource {
  public:
    // Asks the portal for the screen (the share dialog, the first time) and opens its stream,
    // or says why it cannot. Blocks until the portal has answered.
    static Expected<std::unique_ptr<WaylandScreenSource>> Open(const ScreenCastSettings& settings);
    // Ends the stream, then the portal's session.
    ~WaylandScreenSource() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    bool reportsDamage() const override { return true; }
    bool CollectDamage(RowSet& rows) override;
    bool CopyAll() override;
    bool CopyRows(int top, int bottom) override;
    const uint8_t* pixels() const override { return pixels_.data(); }
    int stride() const override { return width_ * 4; }
    // The cursor is in the frames already (or the compositor offers none): nothing to draw.
    CursorPlace FetchCursor() override { return {}; }
    void DrawCursor() override {}

  private:
    WaylandScreenSource(std::unique_ptr<ScreenCastPortal> portal,
                        std::unique_ptr<PipeWireScreen> frames);

    std::unique_ptr<ScreenCastPortal> portal_;
    std::unique_ptr<PipeWireScreen> frames_;
    const int width_, height_;  // the monitor's size when the stream was opened
    std::vector<uint8_t> pixels_;
};
