// The capture graphs' cost and the audio's delay (bench_capture):
//  - CPU time per second of real time of a running microphone graph (test microphone into the
//    run's audio sink, with and without echo cancelling) and of a running camera preview (test
//    camera into a window on Xvfb), each against the bare GStreamer pipeline that only moves the
//    same source's buffers to a sink;
//  - CPU time per second of a whole run on a still desktop with a viewer at 15 pictures a second
//    and the test camera at 15 a second, the camera drawn into the pictures against the camera
//    in its window on the desktop (the X server's own work for the window is not counted), with
//    the rows of MCUs encoded per picture;
//  - the time from a 200 ms block being complete at a real sound server's microphone (a
//    PulseAudio pipe source) to its Audio part being read off the stream, median and 99th
//    percentile, in a whole run with pictures at 5 a second.
#include <gst/gst.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "Ports.h"
#include "PulseAudioServer.h"
#include "StreamReader.h"
#include "XvfbServer.h"
#include "audio/AudioIn.h"
#include "capture/CameraPreview.h"
#include "capture/Microphone.h"
#include "engine/CaptureLoop.h"
#include "engine/StreamRun.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr AudioFormat kRunFormat = {2, 8000, 16};
constexpr int kSeconds = 6;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds this process spends per second of real time while `running` lasts.
double CpuPerSecond(const std::function<void()>& start, const std::function<void()>& stop) {
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past start-up
    const double cpu = CpuSeconds();
    const Clock::time_point begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const double used = CpuSeconds() - cpu;
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    stop();
    return used / wall;
}

double BarePipeline(const std::string& description) {
    GstElement* pipeline = nullptr;
    const double cost = CpuPerSecond(
        [&] {
            pipeline = gst_parse_launch(description.c_str(), nullptr);
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
        },
        [&] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
    return cost;
}

void MicrophoneCost() {
    const double bare = BarePipeline(
        "audiotestsrc is-live=true samplesperbuffer=1600 wave=sine ! "
        "audio/x-raw,format=S16LE,rate=8000,channels=2 ! fakesink sync=false");
    for (int aec : {0, 1}) {
        const Live<bool> mute{false}, cancel{aec != 0};
        CAudioIn sink(nullptr, mute, cancel);  // no server: processes every block, sends nothing
        std::optional<Microphone> microphone;
        const double cost = CpuPerSecond(
            [&] {
                auto opened = Microphone::Open(
                    "Test Microphone", kRunFormat, 6400,
                    [&sink](std::span<const uint8_t> block) { sink.OnBlock(block); });
                if (opened) microphone.emplace(std::move(*opened));
            },
            [&] { microphone.reset(); });
        std::printf(
            "microphone graph, aec %d: %.2f ms CPU per s (%.3f %% of one core); bare source to "
            "fakesink %.2f ms per s; ratio %.1f\n",
            aec, cost * 1000, cost * 100, bare * 1000, cost / bare);
    }
}

void Camera(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 352, 288, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    GstElement* bare = nullptr;
    const double bareCost = CpuPerSecond(
        [&] {
            bare = gst_parse_launch(
                "videotestsrc is-live=true ! video/x-raw,format=I420,width=352,height=288,"
                "framerate=15/1 ! videoconvert ! ximagesink name=out",
                nullptr);
            GstElement* out = gst_bin_get_by_name(GST_BIN(bare), "out");
            g_object_set(out, "sync", TRUE, nullptr);
            gst_object_unref(out);
            gst_element_set_state(bare, GST_STATE_PLAYING);
        },
        [&] {
            gst_element_set_state(bare, GST_STATE_NULL);
            gst_object_unref(bare);
        });
    std::optional<CameraPreview> preview;
    const double cost = CpuPerSecond(
        [&] {
            auto opened = CameraPreview::Open("Test Camera", window, {352, 288}, 15);
            if (opened) preview.emplace(std::move(*opened));
        },
        [&] { preview.reset(); });
    std::printf(
        "camera preview 352x288 at 15/s: %.2f ms CPU per s (%.2f %% of one core); bare pipeline "
        "%.2f ms per s; ratio %.2f\n",
        cost * 1000, cost * 100, bareCost * 1000, cost / bareCost);
    XDestroyWindow(x, window);
    XCloseDisplay(x);
}

struct RunCost {
    double cpuPerSecond = 0;
    double mcuRowsPerPicture = 0;
};

// A run on the still desktop with the camera at the top-left corner, read by one viewer.
RunCost CameraRunCost(const std::string& display, bool inPicture) {
    Display* x = XOpenDisplay(display.c_str());
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 8, 8, 352, 288, 0, 0, 0);
    if (!inPicture) XMapWindow(x, window);
    XSync(x, False);
    RunConfig settings = DefaultRunConfig();
    settings.port = fixtures::FreePort();
    settings.rate = 15;
    settings.camera = CameraChoice{"Test Camera", CameraPlace::TopLeft, inPicture ? 0 : window};
    settings.cameraInPicture = inPicture;
    std::unique_ptr<StreamRun> run;
    std::atomic<bool> reading{true};
    std::thread viewer;
    int64_t pictures = 0, rows = 0;
    const double cost = CpuPerSecond(
        [&] {
            run = std::make_unique<StreamRun>(settings);
            run->Start();
            viewer = std::thread([&reading, port = settings.port] {
                fixtures::StreamReader client;
                if (!client.Connect(port)) return;
                client.ReadResponseHeader();
                while (reading && client.ReadPart(2000)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the viewer is in
            pictures = run->grabber()->work().pictures;
            rows = run->grabber()->work().encodedRows;
        },
        [&] {
            pictures = run->grabber()->work().pictures - pictures;
            rows = run->grabber()->work().encodedRows - rows;
            reading = false;
            viewer.join();
            run.reset();
        });
    XDestroyWindow(x, window);
    XCloseDisplay(x);
    return {cost, pictures > 0 ? double(rows) / double(pictures) : 0.0};
}

void CameraInPicture(const std::string& display) {
    const RunCost window = CameraRunCost(display, false);
    const RunCost drawn = CameraRunCost(display, true);
    std::printf(
        "still desktop, camera at 15/s, viewer at 15 pictures/s: camera in its window %.1f ms "
        "CPU per s, %.1f MCU rows per picture; drawn into the pictures %.1f ms CPU per s, %.1f "
        "MCU rows per picture; ratio drawn / window %.2f\n",
        window.cpuPerSecond * 1000, window.mcuRowsPerPicture, drawn.cpuPerSecond * 1000,
        drawn.mcuRowsPerPicture, drawn.cpuPerSecond / window.cpuPerSecond);
}

std::vector<int16_t> Noise(size_t frames) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> sample(-8000, 8000);
    std::vector<int16_t> samples(frames * 2);
    for (int16_t& s : samples) s = static_cast<int16_t>(sample(random));
    return samples;
}

void AudioDelay() {
    fixtures::PulseAudioServer pulse("Pipe Microphone");
    if (!pulse.ok()) {
        std::printf("audio delay: pulseaudio did not start\n");
        return;
    }
    pulse.Export();
    RunConfig settings = DefaultRunConfig();
    settings.port = fixtures::FreePort();
    settings.rate = 5;
    settings.quality = 75;
    settings.mute = false;
    settings.aec = false;
    settings.microphone = MicrophoneChoice{"Pipe Microphone"};
    auto run = std::make_unique<StreamRun>(settings);
    run->Start();
    fixtures::StreamReader client;
    client.Connect(settings.port);
    client.ReadResponseHeader();

    constexpr size_t kBlocks = 60;
    const std::vector<int16_t> samples = Noise(1600 * kBlocks);
    pulse.Play(samples);
    std::vector<Clock::time_point> received;
    size_t wrong = 0;
    while (received.size() < kBlocks) {
        std::optional<fixtures::StreamReader::Part> part = client.ReadPart();
        if (!part) break;
        if (part->type != "audio/basic") continue;
        const size_t block = received.size();
        received.push_back(Clock::now());
        for (size_t i = 0; i < 1600; ++i)
            wrong += static_cast<uint8_t>(part->body[i]) !=
                     CAudioIn::LinearToMuLaw(samples[2 * (block * 1600 + i)]);
    }
    const std::vector<Clock::time_point> written = pulse.WriteTimes();
    run.reset();

    std::vector<double> delays;
    for (size_t i = 0; i < received.size() && i < written.size(); ++i)
        delays.push_back(
            std::chrono::duration<double, std::milli>(received[i] - written[i]).count());
    if (delays.empty()) {
        std::printf("audio delay: no audio parts arrived\n");
        return;
    }
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    const double p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    std::printf(
        "audio delay, block complete at the microphone to its part read by a client, %zu blocks "
        "(%zu samples not as sent): median %.1f ms, 99th percentile %.1f ms; %.2f and %.2f of "
        "a block's 200 ms\n",
        delays.size(), wrong, median, p99, median / 200, p99 / 200);
}

}  // namespace

int main() {
    setenv("GST_PLUGIN_PATH", DESKCAST_TEST_DEVICES_DIR, 1);
    setenv("GST_REGISTRY", DESKCAST_BENCH_REGISTRY, 1);
    setenv("PULSE_CLIENTCONFIG", DESKCAST_BENCH_PULSE_CLIENT_CONFIG, 1);  // never spawn one
    unsetenv("DESKCAST_TEST_DEVICES");
    fixtures::XvfbServer xvfb(1280, 720);
    if (!xvfb.ok()) {
        std::printf("bench_capture: Xvfb did not start\n");
        return 1;
    }
    xvfb.Export();
    gst_init(nullptr, nullptr);
    MicrophoneCost();
    Camera(xvfb.display());
    CameraInPicture(xvfb.display());
    AudioDelay();
    return 0;
}
