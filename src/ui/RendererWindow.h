#pragma once
#include <QWidget>

#include "platform/WindowHandle.h"

// The camera's host window on the desktop: frameless, above every other window, black with a
// one-pixel border, kept out of the task bar and never taking the focus. The camera picture is
// drawn by the media framework straight into the native window inside the border, so the screen
// capture picks it up as part of the desktop. UI thread only.
class RendererWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 288;

    RendererWindow();
    // The native window the camera picture goes into; created (not shown) on the first call.
    WindowHandle PictureWindow();
    // Moves the window's top-left corner to (x, y), keeps its size, puts it on top and shows or
    // hides it.
    void Place(int x, int y, bool show);

  private:
    QWidget* picture_;
};
