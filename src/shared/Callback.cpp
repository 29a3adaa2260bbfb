/*
 * Answers interface queries with the grabber callback interface, for IUnknown as well, and ignores
 * every sample given to SampleCB.
 */
#include "shared/Callback.h"

HRESULT CCallback::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
        *object = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CCallback::SampleCB(double, IMediaSample*) { return S_OK; }
