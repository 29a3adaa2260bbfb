// Whole runs of the engine with a microphone and a camera: what a client reading the stream
// receives, with the audio from a private PulseAudio pipe microphone and the picture of the
// test camera in a host window on an Xvfb desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "HostWindow.h"
#include "JpegImage.h"
#include "MediaTestEnvironment.h"
#include "Ports.h"
#include "PulseAudioServer.h"
#include "StreamReader.h"
#include "XvfbServer.h"
#include "audio/AudioIn.h"
#include "audio/TextbookMuLaw.h"
#include "capture/CameraPreview.h"
#include "capture/Microphone.h"
#include "engine/StreamRun.h"

namespace {

using capture_test::kHeight;
using capture_test::kLeft;
using capture_test::kTop;
using capture_test::kWidth;

const bool registered = (capture_test::RegisterMediaEnvironment(true), true);

constexpr size_t kFrames = 1600;

// Stereo frames: a noise reference on channel 1 and, on channel 0, its echo (half as loud,
// 12 samples late).
std::vector<int16_t> EchoFrames(size_t frames) {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i + 1] = static_cast<int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
    for (size_t i = 12; i < frames; ++i) samples[2 * i] = samples[2 * (i - 12) + 1] / 2;
    return samples;
}

std::string MuLawOfChannel0(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (size_t i = 0; i < samples.size(); i += 2)
        bytes.push_back(static_cast<char>(testing_audio::TextbookMuLaw(samples[i])));
    return bytes;
}

// What a sink with echo cancelling sends for the blocks, starting from a fresh canceller.
std::string CancelledMuLaw(const std::vector<int16_t>& samples, size_t blocks) {
    const Live<bool> mute{false}, aec{true};
    CAudioIn sink(nullptr, mute, aec);  // no server: the sink processes and sends nothing
    std::string bytes;
    for (size_t b = 0; b < blocks; ++b) {
        std::vector<int16_t> block(samples.begin() + b * kFrames * 2,
                                   samples.begin() + (b + 1) * kFrames * 2);
        sink.OnBlock(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(block.data()),
                                              kFrames * 4));
        for (int16_t s : sink.nearBlock)
            bytes.push_back(static_cast<char>(testing_audio::TextbookMuLaw(s)));
    }
    return bytes;
}

class RunWithDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        xvfb.Export();
        ASSERT_TRUE(pulse.ok());
        pulse.Export();
        settings.port = fixtures::FreePort();
        settings.rate = 5;
        settings.quality = 90;
        settings.mute = false;
    }
    // Tests with a host window stop the run themselves, before the window goes.
    void TearDown() override {
        StopRun();
        capture_test::DefaultTestDevices();
    }

    void WithMicrophone(const std::string& name, bool aec) {
        settings.microphone = MicrophoneChoice{name};
        settings.aec = aec;
    }
    void WithCamera(const std::string& name, WindowHandle host) {
        settings.camera = CameraChoice{name, CameraPlace::TopLeft, host};
    }
    // Builds and starts the run, and connects a client that has read the response header.
    void StartRun() {
        run = std::make_unique<StreamRun>(settings);
        ASSERT_TRUE(run->Start().streaming());
        ASSERT_TRUE(client.Connect(settings.port));
        ASSERT_EQ(client.ReadResponseHeader(), fixtures::kResponseHeader);
    }
    void StopRun() { run.reset(); }
    // Reads parts until `audio` audio parts arrived (or `limit` parts in all).
    std::vector<fixtures::StreamReader::Part> ReadParts(size_t audio, size_t limit) {
        std::vector<fixtures::StreamReader::Part> parts;
        size_t audioParts = 0;
        while (audioParts < audio && parts.size() < limit) {
            std::optional<fixtures::StreamReader::Part> part = client.ReadPart();
            if (!part) break;
            audioParts += part->type == "audio/basic";
            parts.push_back(std::move(*part));
        }
        return parts;
    }

    fixtures::XvfbServer xvfb{640, 480};
    fixtures::PulseAudioServer pulse{"Pipe Microphone"};
    RunConfig settings = DefaultRunConfig();
    std::unique_ptr<StreamRun> run;
    fixtures::StreamReader client;
};

TEST_F(RunWithDevicesTest, Microphone_sendsTheMuLawOfItsSamplesBetweenThePictures) {
    WithMicrophone("Pipe Microphone", false);
    StartRun();
    const std::vector<int16_t> samples = EchoFrames(kFrames * 12);
    pulse.Play(samples);
    const std::vector<fixtures::StreamReader::Part> parts = ReadParts(8, 60);

    std::string audio;
    size_t images = 0, imagesBetween = 0;
    for (const auto& part : parts) {
        if (part.type == "audio/basic") {
            EXPECT_EQ(part.body.size(), 1600u);
            imagesBetween += audio.empty() ? 0 : images;
            images = 0;
            audio += part.body;
        } else {
            EXPECT_EQ(part.type, "image/jpeg");
            ++images;
        }
    }
    ASSERT_EQ(audio.size(), 8u * 1600);
    EXPECT_GT(imagesBetween, 0u) << "no picture between the audio parts";
    // The client joined before the first sample was written: it hears them all from the start.
    EXPECT_TRUE(audio == MuLawOfChannel0(samples).substr(0, audio.size()))
        << "the audio parts are not the mu-law of the microphone channel";
}

TEST_F(RunWithDevicesTest, MicrophoneWithAec_sendsTheEchoCancelledSignal) {
    WithMicrophone("Pipe Microphone", true);
    StartRun();
    const std::vector<int16_t> samples = EchoFrames(kFrames * 12);
    pulse.Play(samples);
    std::string audio;
    for (const auto& part : ReadParts(8, 60))
        if (part.type == "audio/basic") audio += part.body;
    ASSERT_EQ(audio.size(), 8u * 1600);
    EXPECT_TRUE(audio == CancelledMuLaw(samples, 8))
        << "the audio is not what the echo canceller makes of the blocks";
    EXPECT_FALSE(audio == MuLawOfChannel0(samples).substr(0, audio.size()))
        << "the echo went out untouched";
}

TEST_F(RunWithDevicesTest, Camera_showsItsPictureWhereTheHostWindowLies) {
    capture_test::HostWindow host(xvfb.display());
    WithCamera("Test Camera", host.window());
    StartRun();
    bool shown = false;
    std::string seen;
    for (int i = 0; i < 40 && !shown; ++i) {
        std::optional<fixtures::StreamReader::Part> part = client.ReadPart();
        ASSERT_TRUE(part);
        fixtures::JpegImage picture;
        ASSERT_TRUE(fixtures::DecodeJpeg(part->body, &picture));
        const capture_test::PixelAt pixels = [&](int x, int y) {
            const uint32_t c = picture.At(kLeft + x, kTop + y);
            return capture_test::Rgb{static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xff),
                                     static_cast<int>(c & 0xff)};
        };
        shown = capture_test::ShowsColourBars(pixels, 40);
        seen = capture_test::Describe(pixels);
    }
    EXPECT_TRUE(shown) << "the pictures do not show the test pattern; last seen: " << seen;
    StopRun();  // the host window outlives the run, as the control window's does
}

// Drawn into the pictures, the camera needs no window; its loss is said and pictures go on.
TEST_F(RunWithDevicesTest, CameraInPicture_showsAtItsCornerAndItsLossIsSaid) {
    capture_test::SetTestDevices(
        {capture_test::DeviceLine("Video/Source", "Unplugged Camera",
                                  "video/x-raw,format=I420,width=352,height=288,framerate=15/1",
                                  "videotestsrc is-live=true ! identity error-after=20")});
    WithCamera("Unplugged Camera", 0);
    settings.cameraInPicture = true;
    StartRun();
    EXPECT_EQ(run->camera(), nullptr);
    ASSERT_NE(run->cameraFrames(), nullptr);
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {
        std::optional<fixtures::StreamReader::Part> part = client.ReadPart();
        ASSERT_TRUE(part);
        fixtures::JpegImage picture;
        ASSERT_TRUE(fixtures::DecodeJpeg(part->body, &picture));
        shown = capture_test::ShowsColourBars(
            [&](int x, int y) {
                const uint32_t c = picture.At(8 + x, 8 + y);
                return capture_test::Rgb{int(c >> 16), int((c >> 8) & 0xff), int(c & 0xff)};
            },
            40);
    }
    EXPECT_TRUE(shown) << "the pictures do not show the test pattern at the top-left corner";
    RunResult now;
    for (int i = 0; i < 100 && !now.camera.failed(); ++i) {
        now = run->CurrentResult();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(now.camera.failed());
    for (int i = 0; i < 5; ++i) {
        std::optional<fixtures::StreamReader::Part> part = client.ReadPart();
        ASSERT_TRUE(part);
        EXPECT_EQ(part->type, "image/jpeg");
    }
}

TEST_F(RunWithDevicesTest, DevicesNotFound_streamPicturesOnlyAndTearDown) {
    capture_test::HostWindow host(xvfb.display());
    WithMicrophone("pipe microphone", false);  // differs only in case
    WithCamera("No Such Camera", host.window());
    StartRun();
    EXPECT_FALSE(run->microphone());
    EXPECT_FALSE(run->camera());
    EXPECT_EQ(run->result().microphone.step, "find the microphone");
    EXPECT_EQ(run->result().camera.step, "find the camera");
    pulse.Play(EchoFrames(kFrames * 5));
    const std::vector<fixtures::StreamReader::Part> parts = ReadParts(1, 8);
    EXPECT_EQ(parts.size(), 8u);
    for (const auto& part : parts) EXPECT_EQ(part.type, "image/jpeg");
    StopRun();
    EXPECT_TRUE(AllBlack(host.Pixels()));
}

}  // namespace
