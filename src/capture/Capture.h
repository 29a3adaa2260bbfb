#pragma once
#include <memory>

#include "capture/BaseCapture.h"
#include "platform/WindowHandle.h"

struct StreamSettings;

// The microphone graph of a run: the chosen microphone ("AudioCapture") through a sample grabber
// ("AudioSampleGrabber") into a null renderer ("AudioRenderer"). The grabber hands the run's
// audio sink blocks of audioBlockBytes bytes in the run's format, one per 200 ms of sound, on
// the framework's streaming thread, from StartGraph until StopGraph returns.
// All operations run on the control window's thread.
class CCapture : public CBaseCapture {
  public:
    CCapture();
    ~CCapture() override;

    // Builds the graph for the record's microphone (audioDeviceName), sink (audioSink), format
    // (waveFormat) and block size (audioBlockBytes). The steps run in order (grabber, renderer,
    // device, format, buffer size, connection, media control); the first that fails ends the
    // build with false and leaves what was made, without a media control. May block while a
    // sound server answers.
    bool BuildGraph(StreamSettings* settings);
    // Shows the microphone's property pages over parent (modal); false when the graph has no
    // microphone.
    bool ShowProperties(WindowHandle parent);

    StreamSettings* settings = nullptr;  // not owned
    std::unique_ptr<media::Filter> captureFilter;
    std::unique_ptr<media::Filter> grabberFilter;
    std::unique_ptr<media::Filter> rendererFilter;

  private:
    bool AddSampleGrabber();
    bool AddRenderer();
    bool AddCaptureDevice();
    bool SetCaptureFormat();
    bool SetBufferSize();
    bool Connect();
};
