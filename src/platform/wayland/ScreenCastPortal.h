#pragma once
// A screen shared through the desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast
// over the session bus): one monitor, the cursor drawn into the frames where the portal offers
// it, and permission kept for later runs (persist mode 2) by a restore token in a file, so that
// the share dialog is asked once. What it yields is a PipeWire remote and the node to read.
//
// The session lives on a private bus connection: the portal ends it when the connection closes,
// so destroying the object (or the process ending) stops the sharing.
#include <functional>
#include <memory>
#include <string>

#include "platform/Expected.h"
#include "platform/wayland/ScreenCastSettings.h"

class ScreenCastPortal {
  public:
    // Asks the portal for a monitor and opens the PipeWire remote of the stream it starts; or
    // says why not ("share the screen" with the portal's answer: refused, dialog closed, no
    // portal on the bus). Blocks (on the share dialog too). Any thread.
    static Expected<std::unique_ptr<ScreenCastPortal>> Open(const ScreenCastSettings& settings);
    // Closes the session and the connection; waits for the watch thread.
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // The PipeWire remote's descriptor (still this object's; dup it to keep it) and the node.
    int pipeWireFd() const;
    uint32_t nodeId() const;
    // The monitor's size as the portal said it; 0 when it did not.
    int width() const;
    int height() const;
    // Whether the portal took cursor_mode "embedded".
    bool cursorEmbedded() const;

    // Calls `onClosed` once, on the portal's own thread, when the portal closes the session (the
    // user stops sharing, the compositor's portal goes away). Call at most once, any thread.
    void WatchForClose(std::function<void()> onClosed);

  private:
    struct State;  // GDBus handles and the watch thread, defined in the .cpp
    explicit ScreenCastPortal(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
