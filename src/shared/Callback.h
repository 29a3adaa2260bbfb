#pragma once
#include "platform/Com.h"

// The sample grabber's callback object. Its lifetime is its owner's business, not its
// references': AddRef and Release do not count, so the media layer never deletes it.
// Safe on any thread (it has no state); BufferCB is the derived sink's.
class CCallback : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
    HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;

protected:
    ~CCallback() = default;
};
