#pragma once
// Where the pictures come from: a screen whose rows the picture pipeline copies, with the cursor
// drawn in by the source when the screen leaves it out, and what changed since the last look
// when the source can tell. X11 is one such source; one that is handed whole frames with their
// damage (PipeWire) fits the same calls: its copy is its latest frame. Used by one thread at a
// time (the capture thread), except that pixels() and stride() may be read from several at once
// while no other call runs (the encoder's helper scales a band beside it); any other call may
// block on the display server.
#include <cstdint>

#include "engine/RowSet.h"

// Where the cursor's image lies on the screen (it may reach beyond the edges) and which image
// it is; width 0 when there is no cursor to draw.
struct CursorPlace {
    int left = 0, top = 0, width = 0, height = 0;
    uint64_t serial = 0;  // changes whenever the cursor's image changes
    bool operator==(const CursorPlace&) const = default;
};

class ScreenSource {
  public:
    virtual ~ScreenSource() = default;

    // The screen's size in pixels, fixed for the source's life.
    virtual int width() const = 0;
    virtual int height() const = 0;

    // Whether CollectDamage can say what changed; without it the pipeline compares copies.
    virtual bool reportsDamage() const = 0;
    // Adds to `rows` (one per screen row) every row drawn on since the last call (since the
    // source was made, the first time) and forgets it. False when the source could not say:
    // the caller takes the whole screen as changed. Only when reportsDamage().
    virtual bool CollectDamage(RowSet& rows) = 0;

    // Copies the whole screen, or rows top .. bottom - 1 of it, into pixels(). False when the
    // screen could not be read; the copy's rows are then undefined.
    virtual bool CopyAll() = 0;
    virtual bool CopyRows(int top, int bottom) = 0;
    // The copy: height() rows of width() pixels, top-down, stride() bytes apart, each pixel
    // B,G,R,X.
    virtual const uint8_t* pixels() const = 0;
    virtual int stride() const = 0;
    // The copy to draw into (the engine draws the camera there): the source's own memory, which
    // keeps what is drawn until those rows are copied anew.
    uint8_t* canvas() { return const_cast<uint8_t*>(pixels()); }

    // Where the cursor is now, and its image kept for DrawCursor; width 0 when the screen
    // already shows it or there is none.
    virtual CursorPlace FetchCursor() = 0;
    // Blends the cursor last fetched into the copy, clipped to the screen.
    virtual void DrawCursor() = 0;
};
