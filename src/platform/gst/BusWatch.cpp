#include "platform/gst/BusWatch.h"

#include "platform/gst/GstPtr.h"
#include "platform/log/Log.h"

namespace media {

BusWatch::BusWatch(GstElement* pipeline, std::string label)
    : bus_(gst_pipeline_get_bus(GST_PIPELINE(pipeline))), label_(std::move(label)) {
    gst_bus_set_sync_handler(bus_, &BusWatch::OnMessage, this, nullptr);
}

BusWatch::~BusWatch() {
    gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
    gst_object_unref(bus_);
}

std::string BusWatch::FirstError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstError_;
}

GstBusSyncReply BusWatch::OnMessage(GstBus*, GstMessage* message, gpointer self) {
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING)
        static_cast<BusWatch*>(self)->Report(message);
    // A sync handler that drops a message owns it: without this unref every message, and the
    // element each one names, would never be freed.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void BusWatch::Report(GstMessage* message) {
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    GError* failure = nullptr;
    gchar* debug = nullptr;
    if (error)
        gst_message_parse_error(message, &failure, &debug);
    else
        gst_message_parse_warning(message, &failure, &debug);
    GstPtr<GError> failureOwner(failure);
    GstPtr<gchar> debugOwner(debug);
    const char* source = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "?";
    const std::string text =
        std::string(failure && failure->message ? failure->message : "unknown failure") + " (" +
        source + ")";
    if (error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (firstError_.empty()) firstError_ = text;
    }
    // A pipeline that fails stops alone: the run's other parts, its pictures and its clients
    // go on.
    if (error)
        LogError("%s failed: %s; the run goes on without it", label_.c_str(), text.c_str());
    else
        LogWarning("%s: %s", label_.c_str(), text.c_str());
    if (debug != nullptr) LogDebug("%s: %s", label_.c_str(), debug);
}

}  // namespace media
