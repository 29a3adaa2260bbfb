#pragma once
// What changed on the screen, as the X server tells it (the DAMAGE extension): every drawing
// on the root window and its children since the last look, by rows of the primary screen.
// The software cursor is not drawing; its moves are not reported. Xlib stays in the .cpp.
#include <cstdint>
#include <memory>
#include <vector>

class ScreenDamage {
  public:
    // Watches the rectangle (x, y, width, height) of the root window (the primary screen) on
    // its own connection. Null when the display cannot be opened or lacks DAMAGE.
    static std::unique_ptr<ScreenDamage> Open(int x, int y, int width, int height,
                                              const char* displayName = nullptr);
    // Frees the damage object and the connection.
    ~ScreenDamage();
    ScreenDamage(const ScreenDamage&) = delete;
    ScreenDamage& operator=(const ScreenDamage&) = delete;

    // Sets rows[y] to 1 for every row y of the rectangle drawn on since the last call (since
    // Open for the first) and forgets that damage; rows has one entry per row. Everything whose
    // notice the server has sent is included: drawing by a client that has since had a reply
    // from the server. False when the server could not be asked: the caller must take the
    // whole screen as changed. Used by one thread at a time; blocks on a round trip to the X
    // server only when something was drawn.
    bool Collect(std::vector<uint8_t>& rows);

  private:
    struct State;  // the X resources, defined with Xlib in the .cpp
    explicit ScreenDamage(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
