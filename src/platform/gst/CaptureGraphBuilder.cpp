/*
 * Builds GStreamer element chains from a capture device's output to a sink inside a pipeline given
 * once through SetFiltergraph, which must precede RenderStream. HasPin decides from the device's
 * capabilities whether it delivers audio or video; the Find methods wrap the device's shared
 * filter state in views of its format and buffer size. RenderStream appends the device element,
 * whatever converters its format needs, the optional middle filter and the sink, then links them
 * in order and brings the new elements to the pipeline's state.
 */
#include "platform/gst/CaptureGraphBuilder.h"

#include <vector>

#include "platform/gst/Filter.h"
#include "platform/gst/FilterGraph.h"
#include "platform/gst/MediaInternal.h"
#include "platform/gst/StreamConfig.h"

namespace media {

namespace {

// Only device filters with known capabilities qualify. Each structure is checked by its media-type
// prefix, and image types count as video, so a camera offering only image/jpeg still has a video
// pin.
bool HasPin(const FilterState& filter, MajorType major) {
    if (filter.kind != FilterKind::Device || !filter.deviceCaps) return false;
    for (guint i = 0; i < gst_caps_get_size(filter.deviceCaps.get()); ++i) {
        const char* name =
            gst_structure_get_name(gst_caps_get_structure(filter.deviceCaps.get(), i));
        const bool audio = g_str_has_prefix(name, "audio/");
        const bool video = g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/");
        if ((major == MajorType::Audio && audio) || (major == MajorType::Video && video))
            return true;
    }
    return false;
}

bool DeliversJpeg(const FilterState& filter) {
    // A chosen format takes precedence over the device's full capabilities, and only its first
    // structure is examined.
    const GstCaps* caps = filter.format ? filter.format.get() : filter.deviceCaps.get();
    return gst_caps_get_size(caps) > 0 &&
           gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
}

// The elements from a capture pin to a sink, the ones made here added to the pipeline.
class Chain {
  public:
    explicit Chain(GstElement* pipeline) : pipeline_(pipeline) {}

    void Append(GstElement* element) { elements_.push_back(element); }
    // Elements made here are added to the pipeline and remembered in made_, so Link brings only
    // these to the running state; elements passed to Append already belong to the graph.
    bool Make(const char* factory, GstCaps* caps = nullptr) {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        if (element == nullptr) return false;
        // Sets the caps property, which is how a capsfilter is told the format it lets through.
        if (caps != nullptr) g_object_set(element, "caps", caps, nullptr);
        gst_bin_add(GST_BIN(pipeline_), element);
        made_.push_back(element);
        elements_.push_back(element);
        return true;
    }
    // Links neighbours pairwise and stops at the first pair that will not link.
    bool Link() {
        for (size_t i = 0; i + 1 < elements_.size(); ++i)
            if (!gst_element_link(elements_[i], elements_[i + 1])) return false;
        // Joined while the graph runs: the new elements follow it.
        for (GstElement* element : made_) gst_element_sync_state_with_parent(element);
        return true;
    }

  private:
    GstElement* pipeline_;
    std::vector<GstElement*> elements_;
    std::vector<GstElement*> made_;
};

}  // namespace

CaptureGraphBuilder::~CaptureGraphBuilder() = default;

HRESULT CaptureGraphBuilder::Create(std::unique_ptr<CaptureGraphBuilder>* builder) {
    if (builder == nullptr) return E_POINTER;
    builder->reset();
    // Without the media framework no builder is made and the output stays null.
    if (!Initialize()) return E_NO_FRAMEWORK;
    builder->reset(new CaptureGraphBuilder);
    return S_OK;
}

HRESULT CaptureGraphBuilder::SetFiltergraph(FilterGraph* graph) {
    if (graph == nullptr) return E_POINTER;
    // A builder works on one graph only; a second call is refused and the first graph kept.
    if (graph_) return E_UNEXPECTED;
    graph_ = graph->state();
    return S_OK;
}

HRESULT CaptureGraphBuilder::FindStreamConfig(Filter* filter, MajorType major,
                                              std::unique_ptr<StreamConfig>* config) {
    if (filter == nullptr || config == nullptr) return E_POINTER;
    config->reset();
    // A filter that is not a capture device of this type gets no config, and the output is left
    // null.
    if (!HasPin(*filter->state(), major)) return E_NOINTERFACE;
    *config = std::make_unique<StreamConfig>(filter->state(), major);
    return S_OK;
}

HRESULT CaptureGraphBuilder::FindBufferNegotiation(
    Filter* filter, MajorType major, std::unique_ptr<BufferNegotiation>* negotiation) {
    if (filter == nullptr || negotiation == nullptr) return E_POINTER;
    negotiation->reset();
    if (!HasPin(*filter->state(), major)) return E_NOINTERFACE;
    *negotiation = std::make_unique<BufferNegotiation>(filter->state());
    return S_OK;
}

HRESULT CaptureGraphBuilder::RenderStream(MajorType major, Filter* source, Filter* middle,
                                          Filter* sink) {
    if (source == nullptr || sink == nullptr) return E_POINTER;
    if (!graph_) return E_UNEXPECTED;
    const FilterState& pin = *source->state();
    if (!HasPin(pin, major)) return E_NOINTERFACE;
    // Every filter taking part, middle included when given, must already be in this builder's
    // pipeline.
    for (Filter* filter : {source, middle, sink})
        if (filter != nullptr && !InPipeline(*filter->state(), *graph_)) return E_NOT_IN_GRAPH;

    Chain chain(graph_->pipeline.get());
    chain.Append(pin.element.get());
    bool made = true;
    // Audio converters are inserted only where the pin's state asks for conversion.
    if (major == MajorType::Audio && pin.convert)
        made = chain.Make("audioconvert") && chain.Make("audioresample");
    // The capsfilter holds the link to the format chosen on the pin, when one was chosen.
    if (made && pin.format) made = chain.Make("capsfilter", pin.format.get());
    // The renderer takes raw pictures of its own pixel format and window size.
    if (made && major == MajorType::Video) {
        // For a camera delivering image/jpeg the chain becomes device, capsfilter, jpegdec,
        // videoconvert, videoscale, then the middle and the sink.
        if (DeliversJpeg(pin)) made = chain.Make("jpegdec");
        made = made && chain.Make("videoconvert") && chain.Make("videoscale");
    }
    if (!made) return E_FAIL;
    if (middle != nullptr) {
        chain.Append(middle->state()->element.get());
        // The grabber is told the pin's buffer size, so it hands on blocks of that many bytes.
        SetGrabberBlockBytes(middle->state()->grabber, pin.bufferBytes);
    }
    chain.Append(sink->state()->element.get());
    // Failure here means elements could not be linked, not that one could not be created.
    return chain.Link() ? S_OK : E_CANNOT_CONNECT;
}

}  // namespace media
