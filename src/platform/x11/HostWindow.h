#pragma once
// The camera's host window made with Xlib alone, for runs without a Qt window (the headless
// mode): black, 352 x 288 with a one-pixel border, above other windows and outside any task bar
// (override-redirect), shown at a given place. The camera picture is drawn by the media
// framework into its inner window. Owner's thread; Xlib stays in the .cpp.
#include <memory>
#include <string>

#include "platform/WindowHandle.h"

class HostWindow {
  public:
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 288;

    // Null with `failure` set when the display cannot be opened.
    static std::unique_ptr<HostWindow> Open(int x, int y, std::string* failure);
    // Destroys the window and closes its connection.
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // The inner window the picture goes into; known to the X server when this returns.
    WindowHandle PictureWindow() const;

  private:
    struct State;
    explicit HostWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
