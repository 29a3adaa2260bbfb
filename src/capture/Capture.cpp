#include "capture/Capture.h"

#include "platform/Utf8.h"
#include "platform/gst/CaptureGraphBuilder.h"
#include "platform/gst/Filter.h"
#include "platform/gst/FilterGraph.h"
#include "platform/gst/MediaControl.h"
#include "platform/gst/SampleGrabber.h"
#include "platform/gst/StreamConfig.h"
#include "shared/Callback.h"
#include "shared/StreamSettings.h"

namespace {

std::u16string DeviceName(const char16_t (&name)[kDeviceNameUnits]) {
    return std::u16string(name, std::char_traits<char16_t>::length(name));
}

std::string Utf8Name(const char16_t (&name)[kDeviceNameUnits]) {
    return ToUtf8(DeviceName(name));
}

}  // namespace

CCapture::CCapture() = default;

CCapture::~CCapture() {
    captureFilter.reset();
    grabberFilter.reset();
    rendererFilter.reset();
}

bool CCapture::BuildGraph(StreamSettings* runSettings) {
    settings = runSettings;
    if (settings == nullptr) {
        lastResult = E_POINTER;
        return Step("read the settings", false);
    }
    SetLabel("microphone '" + Utf8Name(settings->audioDeviceName) + "'");
    // The grabber and the renderer join before the device is looked up.
    if (!Step("make the graph", CreateGraphAndBuilder()) ||
        !Step("add the sample grabber", AddSampleGrabber()) ||
        !Step("add the null renderer", AddRenderer()) ||
        !Step("find the microphone", AddCaptureDevice()) ||
        !Step("set the capture format", SetCaptureFormat()) ||
        !Step("set the buffer size", SetBufferSize()) ||
        !Step("connect the microphone to the grabber", Connect()))
        return false;
    lastResult = graph->QueryMediaControl(&control);
    return Step("make the media control", lastResult == S_OK);
}

bool CCapture::AddSampleGrabber() {
    std::unique_ptr<media::SampleGrabber> grabber;
    if (!CreateSampleGrabber(&grabberFilter, u"AudioSampleGrabber", &grabber)) return false;
    // PCM audio of any format: the capture pin decides it.
    media::MediaType type;
    type.majortype = media::MajorType::Audio;
    type.formattype = media::FormatType::WaveFormatEx;
    CCallback* sink = settings->audioSink;
    lastResult = grabber->SetMediaType(type);
    if (lastResult == S_OK) lastResult = grabber->SetOneShot(false);
    if (lastResult == S_OK) lastResult = grabber->SetBufferSamples(true);
    if (lastResult == S_OK) lastResult = grabber->SetCallback(sink, 1);
    return lastResult == S_OK;
}

bool CCapture::AddRenderer() {
    return CreateFilter(media::CLSID_NullRenderer, &rendererFilter, u"AudioRenderer");
}

bool CCapture::AddCaptureDevice() {
    return AddDeviceFilter(media::CLSID_AudioInputDeviceCategory,
                           DeviceName(settings->audioDeviceName), &captureFilter, u"AudioCapture");
}

bool CCapture::SetCaptureFormat() {
    std::unique_ptr<media::StreamConfig> config;
    lastResult = builder->FindStreamConfig(captureFilter.get(), media::MajorType::Audio, &config);
    if (Failed(lastResult)) return false;
    media::MediaType type;
    lastResult = config->GetFormat(&type);
    if (Failed(lastResult) || type.formattype != media::FormatType::WaveFormatEx) return false;
    if (settings->waveFormat == nullptr) {
        lastResult = E_POINTER;
        return false;
    }
    type.wave = *settings->waveFormat;
    lastResult = config->SetFormat(type);
    return lastResult == S_OK;
}

bool CCapture::SetBufferSize() {
    std::unique_ptr<media::BufferNegotiation> negotiation;
    lastResult =
        builder->FindBufferNegotiation(captureFilter.get(), media::MajorType::Audio, &negotiation);
    if (Failed(lastResult)) return false;
    media::AllocatorProperties properties;
    properties.cbBuffer = settings->audioBlockBytes;
    lastResult = negotiation->SuggestAllocatorProperties(properties);
    return lastResult == S_OK;
}

bool CCapture::Connect() {
    lastResult = builder->RenderStream(media::MajorType::Audio, captureFilter.get(),
                                       grabberFilter.get(), rendererFilter.get());
    return lastResult == S_OK;
}

bool CCapture::ShowProperties(WindowHandle parent) {
    if (!captureFilter) return false;
    ShowFilterProperties(parent, captureFilter.get());
    return true;
}
