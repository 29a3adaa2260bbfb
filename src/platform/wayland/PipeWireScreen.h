#pragma once
// The frames of a screen-cast PipeWire node, read with libpipewire (so that the compositor's
// damage rectangles, SPA_META_VideoDamage, reach us): the latest frame kept whole, and the
// rows drawn on since the last look. The compositor sends a frame only when something changed,
// so the latest frame is what the screen shows however long ago it came.
//
// Threads: PipeWire's own loop thread receives the frames; every public call may come from any
// other thread and takes a short lock (a frame's changed rows are copied under it).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Expected.h"

class PipeWireScreen {
  public:
    // Called once, on PipeWire's thread, when the stream ends for good (the node went, the
    // remote hung up), with what happened.
    using LossHandler = std::function<void(const std::string& what)>;

    // Reads node `node` of the remote behind `fd` (duplicated; the caller keeps its own) and
    // waits up to `formatTimeoutMs` for the stream's size; or says why it cannot ("read the
    // screen's frames").
    static Expected<std::unique_ptr<PipeWireScreen>> Open(int fd, uint32_t node, LossHandler onLoss,
                                                          int formatTimeoutMs = 10000);
    // Stops PipeWire's thread, then frees the stream and the connection.
    ~PipeWireScreen();
    PipeWireScreen(const PipeWireScreen&) = delete;
    PipeWireScreen& operator=(const PipeWireScreen&) = delete;

    // The size the stream had when opened.
    int width() const { return width_; }
    int height() const { return height_; }

    // Copies rows top .. bottom - 1 of the latest frame, `width` pixels each (B,G,R,X), to
    // `to` (its rows `stride` bytes apart, row `top` first). Black before the first frame.
    // False when the latest frame is narrower or shorter than asked (its size changed).
    bool CopyRows(int top, int bottom, int width, uint8_t* to, int stride) const;
    // Marks in `rows` (one flag per row of the opened size) every row drawn on since the last
    // call (all of them at first, and after a size change) and forgets them.
    void CollectDamage(std::vector<uint8_t>& rows);
    // Frames received so far.
    int64_t frames() const;

  private:
    struct State;  // libpipewire's objects, defined in the .cpp
    PipeWireScreen(std::unique_ptr<State> state, int width, int height);
    std::unique_ptr<State> state_;
    int width_, height_;
};
