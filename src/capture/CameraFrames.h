#pragma once
// A camera's pictures for the engine to draw into the screen pictures itself (where no window
// can show them on the desktop): each scaled to a fixed size in B,G,R,X, the newest one kept.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Expected.h"

typedef struct _GstElement GstElement;

class CameraFrames {
  public:
    struct Size {
        int width = 0;
        int height = 0;
    };

    // One picture of the camera: size.width x size.height pixels, top-down, rows width * 4
    // bytes apart, each pixel B,G,R,X. Shared: the camera never writes a frame it handed out.
    struct Frame {
        std::shared_ptr<const std::vector<uint8_t>> pixels;  // null before the first picture
        uint64_t serial = 0;  // 0 before the first picture; rises by one with each new one
    };

    // Opens the first camera named `name` (whole string, case-sensitive) in its preferred pixel
    // format at `rate` pictures a second, at exactly `size` when the camera offers it, else at
    // its own size scaled to `size`. A failure names the step ("find the camera", "set the
    // picture format", ...) and the reason. Owner's thread; may block while the devices are
    // probed.
    static Expected<CameraFrames> Open(const std::string& name, Size size, int rate);

    // Stops the camera: no picture arrives after this returns. Owner's thread.
    ~CameraFrames();
    CameraFrames(CameraFrames&&) noexcept;
    CameraFrames& operator=(CameraFrames&&) noexcept;

    Size size() const;
    // The newest picture. Any thread; never waits for the camera.
    Frame Newest() const;
    // The first error the camera reported while streaming (a camera unplugged), "" while none.
    // Any thread.
    std::string StreamError() const;
    // The camera's element, for its property dialog. Owner's thread.
    GstElement* Device() const;

  private:
    struct State;
    explicit CameraFrames(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
