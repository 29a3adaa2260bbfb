#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "capture/BaseCapture.h"
#include "platform/WindowHandle.h"

// The camera preview of a run: the chosen camera ("VideoCapture") into a video renderer
// ("VideoRenderer") that draws into the run's host window on the desktop, where the screen
// capture picks the picture up. It hands no data to the program.
// All operations run on the control window's thread.
class CVideoCapture : public CBaseCapture {
  public:
    // For the camera of this name (UTF-8), as the device list shows it.
    explicit CVideoCapture(std::string name);
    ~CVideoCapture() override;

    // Builds the graph for the camera at exactly width x height and
    // fps pictures per second (at least 1). The media control is made first, so it exists even
    // when a later step (device, format, renderer, connection) fails; the camera must offer
    // the size and rate itself, or the build fails and the host window stays black. May block
    // while the devices are probed.
    bool BuildGraph(int width, int height, int fps);
    // The picture goes into the window owner at (left, top), width x height, in the owner's
    // coordinates. Does nothing without a graph or a renderer in it.
    void PlaceWindow(WindowHandle owner, int left, int top, int width, int height);
    // Shows the camera's property pages over parent (modal); false when the graph has no
    // camera.
    bool ShowProperties(WindowHandle parent);

    std::unique_ptr<media::Filter> captureFilter;
    std::unique_ptr<media::Filter> rendererFilter;

  private:
    bool CreateGraph();
    bool AddCaptureDevice();
    bool SetCaptureFormat(int width, int height, int fps);
    bool AddRenderer();

    std::string name_;
};
