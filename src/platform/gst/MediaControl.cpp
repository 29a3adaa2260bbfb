#include "platform/gst/MediaControl.h"

#include "platform/gst/MediaInternal.h"

namespace media {

MediaControl::MediaControl(std::shared_ptr<PipelineState> state) : state_(std::move(state)) {}

MediaControl::~MediaControl() = default;

HRESULT MediaControl::Run() {
    switch (gst_element_set_state(state_->pipeline.get(), GST_STATE_PLAYING)) {
        case GST_STATE_CHANGE_FAILURE:
            return E_FAIL;
        case GST_STATE_CHANGE_ASYNC:
            return S_FALSE;
        default:
            return S_OK;
    }
}

HRESULT MediaControl::Stop() {
    // Going to NULL deactivates every pad, which joins the streaming threads before it
    // returns.
    const GstStateChangeReturn result =
        gst_element_set_state(state_->pipeline.get(), GST_STATE_NULL);
    return result == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

}  // namespace media
