#pragma once
// The vocabulary of Deskcast's media layer: class ids of the objects a capture graph is made of,
// device categories, media types and the results the layer answers. The layer is shaped like the
// capture framework the graphs were designed against (filters joined in a graph, formats set on
// a capture pin, a grabber calling back with buffers) and is backed by GStreamer; no GStreamer
// type appears in its public headers.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Com.h"
#include "platform/WaveFormat.h"

namespace media {

// Results beyond the generic ones of platform/Com.h.
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_CLASS_NOT_REGISTERED = static_cast<HRESULT>(0x80040154u);
// The pin cannot deliver the format asked for.
constexpr HRESULT E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
// A filter is not in the graph the operation works on, or a name is taken there.
constexpr HRESULT E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
constexpr HRESULT E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022Cu);
// The filters could not be joined.
constexpr HRESULT E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
// The media framework cannot start in this process.
constexpr HRESULT E_NO_FRAMEWORK = static_cast<HRESULT>(0x80040256u);

// Class ids of the objects CreateFilter and CreateObject make.
constexpr GUID CLSID_FilterGraph = {
    0xe4f890f1, 0x0e9c, 0x4937, {0x8d, 0x90, 0x88, 0xd5, 0xbc, 0xc8, 0xe1, 0x1c}};
constexpr GUID CLSID_CaptureGraphBuilder = {
    0xccd00e46, 0x172d, 0x4a11, {0x9d, 0x5c, 0x0a, 0xaa, 0x9e, 0x83, 0x2e, 0x78}};
constexpr GUID CLSID_SampleGrabber = {
    0x817951c6, 0xca6b, 0x457a, {0xbd, 0x4b, 0xa4, 0xf8, 0x0f, 0x59, 0xb7, 0x2f}};
constexpr GUID CLSID_NullRenderer = {
    0xe57fe9f7, 0xcc79, 0x4853, {0x95, 0xab, 0x7a, 0x29, 0xce, 0x67, 0x66, 0x6d}};
constexpr GUID CLSID_VideoRenderer = {
    0xa02f7268, 0x27d0, 0x48d2, {0x99, 0x8a, 0x11, 0x07, 0x05, 0xc6, 0x7e, 0x25}};
// Device categories.
constexpr GUID CLSID_VideoInputDeviceCategory = {
    0x4e8e5fec, 0xb1aa, 0x4eed, {0x91, 0x70, 0xc0, 0xee, 0xb5, 0x64, 0x81, 0x7d}};
constexpr GUID CLSID_AudioInputDeviceCategory = {
    0x7db4d0de, 0x9854, 0x4e5b, {0xbd, 0x15, 0xf3, 0x3d, 0x37, 0xde, 0x77, 0x2f}};

enum class MajorType { Audio, Video };
enum class FormatType { Other, WaveFormatEx, VideoInfo };

// The picture part of a video format; a frame time is in units of 100 ns.
struct VideoInfo {
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    int64_t AvgTimePerFrame = 0;
};

// A format on a pin. `subtype` names the sample format as the device reports it ("S16LE",
// "YUY2", "image/jpeg"); an empty subtype or a missing format block means "any".
struct MediaType {
    MajorType majortype = MajorType::Audio;
    std::string subtype;
    FormatType formattype = FormatType::Other;
    std::optional<WAVEFORMATEX> wave;  // with WaveFormatEx
    std::optional<VideoInfo> video;    // with VideoInfo
};

// Buffer sizes suggested to a capture pin; -1 means no preference.
struct AllocatorProperties {
    int32_t cBuffers = -1;
    int32_t cbBuffer = -1;
    int32_t cbAlign = -1;
    int32_t cbPrefix = -1;
};

// Starts the media framework once for the process; false when it cannot start (then every
// object creation answers E_NO_FRAMEWORK). Any thread; the first call may take a while
// (plugin registry).
bool Initialize();

}  // namespace media
