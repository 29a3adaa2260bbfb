// The bus of every graph: read by a sync handler so that a failure, at start or while
// streaming (a device unplugged, a sound server gone), is said when it happens.
#include <gst/gst.h>

#include "platform/gst/MediaInternal.h"
#include "platform/log/Log.h"

namespace media {

namespace {

void Report(PipelineState* state, GstMessage* message) {
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    GError* failure = nullptr;
    gchar* debug = nullptr;
    if (error)
        gst_message_parse_error(message, &failure, &debug);
    else
        gst_message_parse_warning(message, &failure, &debug);
    const char* source = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "?";
    const std::string text =
        std::string(failure && failure->message ? failure->message : "unknown failure") + " (" +
        source + ")";
    std::string label;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        label = state->label;
        if (error && state->firstError.empty()) state->firstError = text;
    }
    // A graph that fails stops alone: the run's other graphs, its pictures and its clients go on.
    if (error)
        LogError("%s failed: %s; the run goes on without it", label.c_str(), text.c_str());
    else
        LogWarning("%s: %s", label.c_str(), text.c_str());
    if (debug != nullptr) LogDebug("%s: %s", label.c_str(), debug);
    g_clear_error(&failure);
    g_free(debug);
}

GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer data) {
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING)
        Report(static_cast<PipelineState*>(data), message);
    return GST_BUS_DROP;
}

}  // namespace

void WatchBus(PipelineState* state) {
    GstPtr<GstBus> bus = Adopt(gst_pipeline_get_bus(GST_PIPELINE(state->pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), OnMessage, state, nullptr);
}

void UnwatchBus(PipelineState* state) {
    GstPtr<GstBus> bus = Adopt(gst_pipeline_get_bus(GST_PIPELINE(state->pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

}  // namespace media
