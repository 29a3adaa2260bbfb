#pragma once
// The X11 screen: the primary screen's rectangle, copied through shared memory (MIT-SHM), with
// the mouse cursor (XFixes) drawn into the copy. Xlib stays inside ScreenCapture.cpp.
#include <cstdint>
#include <memory>
#include <string>

// Must come before any other Xlib call of the process when X is used from more than one thread
// (the engine's connection, the camera's video sink, the window). Called once, first thing.
void InitX11Threads();

// The primary screen's size in pixels: the RandR primary output's where one is set, else the
// root window's. Opens and closes its own connection (displayName null: $DISPLAY). False when
// the display cannot be opened. Any thread; blocks on round trips to the X server.
bool PrimaryScreenSize(int* width, int* height, const char* displayName = nullptr);

// Where the cursor image lies on the primary screen (it may reach beyond its edges) and which
// image it is; width 0 when there is no cursor to draw.
struct CursorBox {
    int left = 0, top = 0, width = 0, height = 0;
    unsigned long serial = 0;  // changes whenever the cursor's image changes
    bool operator==(const CursorBox&) const = default;
};

// One X connection and one shared-memory image of the primary screen. Used by one thread at a
// time (the engine's); every call blocks on a round trip to the X server.
class ScreenCapture {
  public:
    // Null when the display cannot be opened, lacks MIT-SHM, or its pixels are not 32-bit
    // B,G,R,X (the layout of every 24-bit TrueColor screen on a little-endian machine); then
    // `failure`, when given, says which.
    static std::unique_ptr<ScreenCapture> Open(const char* displayName = nullptr,
                                               std::string* failure = nullptr);
    // Frees the shared-memory segment, the image and the connection.
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // The primary screen, read once at Open: its size and its origin on the root window.
    int width() const;
    int height() const;
    int x() const;
    int y() const;

    // Copies the primary screen's rectangle into pixels(). False when the server refuses (for
    // example after the screen shrank below the rectangle); the X error is trapped, not fatal.
    bool Grab();
    // Copies rows top .. bottom - 1 of the primary screen into the same rows of pixels().
    bool GrabRows(int top, int bottom);
    // Alpha-blends the current cursor image into the copy, its hotspot at the pointer; the
    // part outside the primary screen is clipped. Without XFixes or a cursor, does nothing.
    // The same as FetchCursor followed by DrawFetchedCursor.
    void DrawCursor();
    // Asks the server where the cursor is and, the first time and whenever the server has said
    // its image changed since, for the image too; keeps both and returns where it is.
    CursorBox FetchCursor();
    // Draws the cursor last fetched into the copy (nothing when there was none).
    void DrawFetchedCursor();

    // The copy: rows of width() pixels, top-down, stride() bytes apart, each pixel B,G,R,X.
    const uint8_t* pixels() const;
    int stride() const;

    // The connection's socket (for watching it; Xlib alone reads it) and the display's name.
    int connectionFd() const;
    std::string displayName() const;

  private:
    struct State;  // the X resources, defined with Xlib in the .cpp
    explicit ScreenCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
