#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/BaseCapture.h"
#include "platform/WaveFormat.h"
#include "platform/WindowHandle.h"

class CCallback;

// The microphone graph of a run: the chosen microphone ("AudioCapture") through a sample grabber
// ("AudioSampleGrabber") into a null renderer ("AudioRenderer"). The grabber hands the run's
// audio sink blocks of blockBytes bytes in the run's format, one per 200 ms of sound, on
// the framework's streaming thread, from StartGraph until StopGraph returns.
// All operations run on the control window's thread.
class CCapture : public CBaseCapture {
  public:
    CCapture();
    ~CCapture() override;

    // Builds the graph for the microphone of this name (UTF-8), delivering blocks of
    // `blockBytes` in `format` (null: none asked, which fails) to `sink` (not owned; it outlives
    // the graph). The steps run in order (grabber, renderer, device, format, buffer size,
    // connection, media control); the first that fails ends the build with false and leaves
    // what was made, without a media control. May block while a sound server answers.
    bool BuildGraph(const std::string& name, const WAVEFORMATEX* format, int32_t blockBytes,
                    CCallback* sink);
    // Shows the microphone's property pages over parent (modal); false when the graph has no
    // microphone.
    bool ShowProperties(WindowHandle parent);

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

    std::string name_;
    std::optional<WAVEFORMATEX> format_;
    int32_t blockBytes_ = 0;
    CCallback* sink_ = nullptr;
};
