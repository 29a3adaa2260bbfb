/*
 * Builds and drives a camera preview graph through the base capture class's graph helpers.
 * BuildGraph runs each build step in order, each under a named Step, and stops at the first
 * failure. It then lets the builder connect the camera filter to the renderer. The format step
 * rewrites the camera's current video format with the wanted size and frame time. The members
 * share lastResult as the outcome of their latest graph call; the preview window is later placed
 * inside an owner window, and the camera's property pages can be shown.
 */
#include "capture/VideoCapture.h"

#include "platform/gst/CaptureGraphBuilder.h"
#include "platform/gst/Filter.h"
#include "platform/gst/FilterGraph.h"
#include "platform/gst/MediaControl.h"
#include "platform/gst/StreamConfig.h"
#include "platform/gst/VideoWindow.h"

CVideoCapture::CVideoCapture(std::string name) : name_(std::move(name)) {}

CVideoCapture::~CVideoCapture() {
    // Releases the camera before the renderer, the reverse of the order in which the members would
    // be destroyed by default.
    captureFilter.reset();
    rendererFilter.reset();
}

bool CVideoCapture::BuildGraph(int width, int height, int fps) {
    SetLabel("camera '" + name_ + "'");
    // The || chain stops at the first step that fails, so no later step runs without the graph or
    // the filter it needs.
    if (!Step("make the graph", CreateGraph()) || !Step("find the camera", AddCaptureDevice()) ||
        !Step("set the picture format", SetCaptureFormat(width, height, fps)) ||
        !Step("add the video renderer", AddRenderer()))
        return false;
    // The builder's answer is kept in lastResult before Step turns the comparison into success or
    // failure.
    lastResult = builder->RenderStream(media::MajorType::Video, captureFilter.get(), nullptr,
                                       rendererFilter.get());
    return Step("connect the camera to the renderer", lastResult == S_OK);
}

bool CVideoCapture::CreateGraph() {
    if (!CreateGraphAndBuilder()) return false;
    lastResult = graph->QueryMediaControl(&control);
    return lastResult == S_OK;
}

bool CVideoCapture::AddCaptureDevice() {
    return AddDeviceFilter(media::CLSID_VideoInputDeviceCategory, name_, &captureFilter,
                           u"VideoCapture");
}

bool CVideoCapture::SetCaptureFormat(int width, int height, int fps) {
    // Checked before the division, so zero or a negative rate never reaches it.
    if (fps < 1) {
        lastResult = media::E_INVALIDARG;
        return false;
    }
    std::unique_ptr<media::StreamConfig> config;
    lastResult = builder->FindStreamConfig(captureFilter.get(), media::MajorType::Video, &config);
    if (Failed(lastResult)) return false;
    media::MediaType type;
    lastResult = config->GetFormat(&type);
    // Only a VideoInfo format that carries its header can be edited; any other format fails here.
    if (Failed(lastResult) || type.formattype != media::FormatType::VideoInfo || !type.video)
        return false;
    // In units of 100 ns, the remainder dropped: 666666 at 15 pictures per second.
    const uint64_t frameTime = 10000000ull / static_cast<uint64_t>(fps);
    type.video->biWidth = width;
    type.video->biHeight = height;
    type.video->AvgTimePerFrame = static_cast<int64_t>(frameTime);
    // Only S_OK counts as success, not other success codes.
    lastResult = config->SetFormat(type);
    return lastResult == S_OK;
}

bool CVideoCapture::AddRenderer() {
    return CreateFilter(media::CLSID_VideoRenderer, &rendererFilter, u"VideoRenderer");
}

void CVideoCapture::PlaceWindow(WindowHandle owner, int left, int top, int width, int height) {
    if (!graph) return;
    std::unique_ptr<media::VideoWindow> window;
    // When the graph gives no video window, the call does nothing.
    if (graph->QueryVideoWindow(&window) != S_OK) return;
    window->put_Owner(owner);
    window->put_WindowStyle(0);
    window->SetWindowPosition(left, top, width, height);
}

bool CVideoCapture::ShowProperties(WindowHandle parent) {
    if (!captureFilter) return false;
    ShowFilterProperties(parent, captureFilter.get());
    return true;
}
