#pragma once
// A camera's picture drawn into a window of the program's.
#include <memory>
#include <string>

#include "platform/Expected.h"
#include "platform/WindowHandle.h"

typedef struct _GstElement GstElement;

class CameraPreview {
  public:
    struct Size {
        int width = 0;
        int height = 0;
    };

    // Opens the first camera named `name` (whole string, case-sensitive) at exactly `size` and
    // `rate` pictures a second in its preferred pixel format (the camera must offer them),
    // and draws its pictures into `window` (an X11 window id) at (0, 0), size.width x
    // size.height. A failure names the step ("find the camera", "set the picture format", ...)
    // and the reason. Owner's thread; may block while the devices are probed.
    static Expected<CameraPreview> Open(const std::string& name, WindowHandle window, Size size,
                                        int rate);

    // Stops the preview and releases the camera. Owner's thread.
    ~CameraPreview();
    CameraPreview(CameraPreview&&) noexcept;
    CameraPreview& operator=(CameraPreview&&) noexcept;

    // The first error the camera or the renderer reported while streaming (a camera
    // unplugged), "" while none. Any thread.
    std::string StreamError() const;
    // The camera's element, for its property dialog. Owner's thread.
    GstElement* Device() const;

  private:
    struct State;
    explicit CameraPreview(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
