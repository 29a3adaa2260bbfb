/*
 * Owns a pipeline from creation to teardown, together with a BusWatch made in the constructor that
 * logs messages under a label and keeps the first error. Elements are made into or added to the
 * pipeline, linked in chains and started. The destructor stops the pipeline before the watch goes.
 */
#include "platform/gst/Pipeline.h"

#include <mutex>

namespace media {

bool InitializeGst() {
    static std::once_flag once;
    static bool started = false;
    // Concurrent first callers wait for one gst_init_check; a failure is remembered and never
    // retried.
    std::call_once(once, [] {
        GError* error = nullptr;
        started = gst_init_check(nullptr, nullptr, &error) == TRUE;
        if (error != nullptr) g_error_free(error);
    });
    return started;
}

Expected<std::unique_ptr<Pipeline>> Pipeline::Create(const std::string& label,
                                                     const std::string& step) {
    if (!InitializeGst()) return Failure{step, "GStreamer cannot start in this process"};
    // SinkRef takes the new pipeline's floating reference, so pipeline_ holds the only one.
    GstPtr<GstElement> pipeline = SinkRef(gst_pipeline_new(nullptr));
    if (!pipeline) return Failure{step, "GStreamer cannot make a pipeline"};
    return std::unique_ptr<Pipeline>(new Pipeline(std::move(pipeline), label));
}

Pipeline::Pipeline(GstPtr<GstElement> pipeline, const std::string& label)
    : pipeline_(std::move(pipeline)), watch_(std::make_unique<BusWatch>(pipeline_.get(), label)) {}

Pipeline::~Pipeline() {
    // Going to NULL deactivates every pad, which joins the streaming threads before it returns;
    // only then may the bus handler and the callbacks' data go.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    watch_.reset();
}

GstElement* Pipeline::Make(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr) return nullptr;
    // The bin takes the new element's floating reference, so the returned pointer is borrowed from
    // the pipeline.
    gst_bin_add(GST_BIN(pipeline_.get()), element);
    return element;
}

bool Pipeline::Add(GstElement* element) {
    return element != nullptr && gst_bin_add(GST_BIN(pipeline_.get()), element);
}

// Nulls are skipped, so {source, nullptr, sink} links source straight to sink. A failed link
// returns false and leaves earlier links in place.
bool Pipeline::Link(std::initializer_list<GstElement*> chain) {
    GstElement* previous = nullptr;
    for (GstElement* element : chain) {
        if (element == nullptr) continue;
        if (previous != nullptr && !gst_element_link(previous, element)) return false;
        previous = element;
    }
    return true;
}

bool Pipeline::Play() {
    // An asynchronous state change counts as started; only an outright refusal gives false.
    return gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

}  // namespace media
