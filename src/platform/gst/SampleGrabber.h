#pragma once
#include <cstdint>
#include <memory>

#include "platform/Com.h"
#include "platform/gst/Media.h"

namespace media {

struct FilterState;

// The grabber interface of a sample-grabber filter. The grabber passes its input on unchanged
// and hands a copy of it to a callback on the streaming thread. When the capture pin before it
// was given a buffer size, the grabber re-cuts the stream into whole blocks of exactly that
// size, whatever buffers the source delivers.
// Setters run on the thread that builds the graph, before the graph runs; the callback may be
// changed while it runs.
class SampleGrabber {
  public:
    explicit SampleGrabber(std::shared_ptr<FilterState> state);

    // The input the grabber accepts: a major type, and a format when the type carries one.
    // E_TYPE_NOT_ACCEPTED for types the grabber cannot take (video, or an unknown format).
    HRESULT SetMediaType(const MediaType& type);
    // True: deliver the next block, then nothing more until set again.
    HRESULT SetOneShot(bool oneShot);
    // True: keep a copy of the latest block for GetCurrentBuffer.
    HRESULT SetBufferSamples(bool bufferSamples);
    // Mode 1: every block goes to callback->BufferCB on the streaming thread; a null callback
    // stops the calls. The grabber delivers buffers, not samples: other modes are E_INVALIDARG.
    // The callback must stay alive until the graph has stopped.
    HRESULT SetCallback(ISampleGrabberCB* callback, int32_t mode);
    // Copies the latest block (with SetBufferSamples) into buffer; with a null buffer, stores
    // only the size. E_UNEXPECTED before the first block; E_OUTOFMEMORY when *size is too small.
    HRESULT GetCurrentBuffer(int32_t* size, uint8_t* buffer);

  private:
    std::shared_ptr<FilterState> state_;
};

}  // namespace media
