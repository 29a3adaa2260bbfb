// The watched pipeline on real elements: it plays, keeps the first error an element posts
// (with the element's name) and stops its streaming threads when it goes.
#include "platform/gst/Pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Waits up to about five seconds for the pipeline to report an error.
std::string WaitForError(const media::Pipeline& pipeline) {
    // Polls 100 times at 50 ms intervals and returns whatever FirstError holds at the end, which
    // is empty if no error came.
    for (int i = 0; i < 100 && pipeline.FirstError().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pipeline.FirstError();
}

// Counts the buffers that pass a probe on the element's source pad.
struct BufferCount {
    // The probe runs on a streaming thread while the test thread reads the count, so the counter
    // is atomic.
    std::atomic<int> buffers{0};
    // `self` is the BufferCount passed as user data, and GST_PAD_PROBE_OK lets the buffer pass on.
    static GstPadProbeReturn Count(GstPad*, GstPadProbeInfo*, gpointer self) {
        ++static_cast<BufferCount*>(self)->buffers;
        return GST_PAD_PROBE_OK;
    }
};

TEST(PipelineTest, Play_streamsAndSaysWhichElementFailedFirst) {
    struct Case {
        const char* description;
        const char* middle;        // element between source and sink
        const char* errorAfter;    // identity's error-after; null: none
        const char* expectedTail;  // what the first error ends with; "" when none
    };
    // In the second case identity raises an error after three buffers. The element is named
    // "broken", so the expected error ends with that name in parentheses.
    const Case cases[] = {
        {"a healthy pipeline reports nothing", "identity", nullptr, ""},
        {"the first element that fails is named", "identity", "3", "(broken)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        auto pipeline = media::Pipeline::Create("test pipeline", "make the graph");
        ASSERT_TRUE(pipeline);
        media::Pipeline& p = **pipeline;
        GstElement* source = p.Make("audiotestsrc");
        // The middle element is made with the factory rather than Make so that it can carry the
        // name "broken"; Add then puts the floating element into the pipeline.
        GstElement* middle = gst_element_factory_make(c.middle, "broken");  // floating
        ASSERT_TRUE(p.Add(middle));
        GstElement* sink = p.Make("fakesink");
        ASSERT_TRUE(source && middle && sink);
        // A live source produces buffers at a real-time pace rather than as fast as it can.
        g_object_set(source, "is-live", TRUE, "samplesperbuffer", 160, nullptr);
        if (c.errorAfter != nullptr)
            gst_util_set_object_arg(G_OBJECT(middle), "error-after", c.errorAfter);
        ASSERT_TRUE(media::Pipeline::Link({source, nullptr, middle, sink}));
        ASSERT_TRUE(p.Play());
        // The healthy case plays for 300 ms and then expects no error.
        if (*c.expectedTail == '\0') {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(p.FirstError(), "");
        } else {
            const std::string error = WaitForError(p);
            // The length is asserted first so that the substr below cannot start before the
            // string.
            ASSERT_GE(error.size(), std::string(c.expectedTail).size()) << error;
            EXPECT_EQ(error.substr(error.size() - std::string(c.expectedTail).size()),
                      c.expectedTail);
        }
    }
}

TEST(PipelineTest, Destruction_endsTheStreamingBeforeItReturns) {
    BufferCount count;
    {
        auto pipeline = media::Pipeline::Create("test pipeline", "make the graph");
        ASSERT_TRUE(pipeline);
        media::Pipeline& p = **pipeline;
        GstElement* source = p.Make("audiotestsrc");
        GstElement* sink = p.Make("fakesink");
        ASSERT_TRUE(source && sink && media::Pipeline::Link({source, sink}));
        g_object_set(source, "is-live", TRUE, "samplesperbuffer", 80, nullptr);
        // The pad reference from gst_element_get_static_pad is held by a GstPtr for the pad's
        // scope.
        media::GstPtr<GstPad> pad = media::Adopt(gst_element_get_static_pad(source, "src"));
        // Every buffer leaving the source is counted. `count` outlives the pipeline, so the
        // probe's pointer stays valid.
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &BufferCount::Count, &count,
                          nullptr);
        ASSERT_TRUE(p.Play());
        // Waits up to about two seconds for three buffers, which proves that streaming began.
        for (int i = 0; i < 100 && count.buffers.load() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(count.buffers.load(), 3);
    }
    // The pipeline was destroyed at the closing brace. Any buffer counted during the next 200 ms
    // would show a streaming thread still running.
    const int atEnd = count.buffers.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(count.buffers.load(), atEnd);
}

TEST(PipelineTest, Link_refusesElementsThatDoNotFit) {
    auto pipeline = media::Pipeline::Create("test pipeline", "make the graph");
    ASSERT_TRUE(pipeline);
    // videotestsrc produces video and audioconvert accepts only audio, so Link must refuse the
    // pair. Make returns null for an unknown factory name.
    GstElement* video = (*pipeline)->Make("videotestsrc");
    GstElement* audioConvert = (*pipeline)->Make("audioconvert");
    ASSERT_TRUE(video && audioConvert);
    EXPECT_FALSE(media::Pipeline::Link({video, audioConvert}));
    EXPECT_EQ((*pipeline)->Make("no-such-element"), nullptr);
}

}  // namespace

namespace {

TEST(PipelineTest, Destruction_freesThePipelineAndItsElementsWhateverTheyPosted) {
    bool pipelineFreed = false, sourceFreed = false;
    // The weak-reference notifier sets its flag when the object is finalized.
    const auto freed = [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; };
    {
        auto made = media::Pipeline::Create("test", "make the test pipeline");
        ASSERT_TRUE(made);
        media::Pipeline& pipeline = **made;
        GstElement* source = pipeline.Make("videotestsrc");
        GstElement* sink = pipeline.Make("fakesink");
        ASSERT_TRUE(media::Pipeline::Link({source, sink}));
        // Both flags turn true only when the last reference goes, including references held by
        // messages posted during play.
        g_object_weak_ref(G_OBJECT(pipeline.get()), freed, &pipelineFreed);
        g_object_weak_ref(G_OBJECT(source), freed, &sourceFreed);
        // Playing posts state changes, stream starts and more: each names its element.
        ASSERT_TRUE(pipeline.Play());
        // Pausing 200 ms lets messages build up before destruction.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(pipelineFreed);
    EXPECT_TRUE(sourceFreed);
}

}  // namespace
