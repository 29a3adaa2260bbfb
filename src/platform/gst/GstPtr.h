#pragma once
// Owners of GStreamer and GLib handles. A GstPtr holds exactly one reference and drops it in its
// destructor; the call site says where that reference comes from:
//   Adopt(p)    takes over a reference the caller already owns (a "transfer full" result);
//   SinkRef(p)  takes a new object: sinks its floating reference (new elements, bins, pads)
//               or, when it has none, takes over the caller's reference;
//   NewRef(p)   adds a reference of its own to an object someone else keeps.
// Only the media layer (src/capture, the property dialog) includes this header.
#include <gst/base/gstadapter.h>
#include <gst/gst.h>

#include <memory>

namespace media {

struct GstReleaser {
    void operator()(GstCaps* p) const { gst_caps_unref(p); }
    void operator()(GstSample* p) const { gst_sample_unref(p); }
    void operator()(GstBuffer* p) const { gst_buffer_unref(p); }
    void operator()(GstMessage* p) const { gst_message_unref(p); }
    void operator()(GstStructure* p) const { gst_structure_free(p); }
    void operator()(GError* p) const { g_error_free(p); }
    void operator()(gchar* p) const { g_free(p); }
    void operator()(GParamSpec** p) const { g_free(p); }
    void operator()(GstAdapter* p) const { g_object_unref(p); }
    // Every GstObject: elements, pads, buses, devices, monitors, adapters' owners.
    template <typename T>
    void operator()(T* p) const {
        gst_object_unref(p);
    }
};

template <typename T>
using GstPtr = std::unique_ptr<T, GstReleaser>;

template <typename T>
GstPtr<T> Adopt(T* p) {
    return GstPtr<T>(p);
}

template <typename T>
GstPtr<T> SinkRef(T* p) {
    if (p != nullptr && g_object_is_floating(p)) gst_object_ref_sink(p);
    return GstPtr<T>(p);
}

template <typename T>
GstPtr<T> NewRef(T* p) {
    if (p != nullptr) gst_object_ref(p);
    return GstPtr<T>(p);
}

inline GstPtr<GstCaps> NewRef(GstCaps* p) {
    if (p != nullptr) gst_caps_ref(p);
    return GstPtr<GstCaps>(p);
}

}  // namespace media
