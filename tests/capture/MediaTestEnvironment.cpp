#include "MediaTestEnvironment.h"

#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace capture_test {

namespace {

std::atomic<int> warnings{0};

GLogWriterOutput CountingWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) ++warnings;
    return g_log_writer_default(level, fields, count, data);
}

class MediaEnvironment : public ::testing::Environment {
  public:
    explicit MediaEnvironment(bool realSoundDevices) : realSoundDevices_(realSoundDevices) {}

    void SetUp() override {
        setenv("GST_PLUGIN_PATH", DESKCAST_TEST_DEVICES_DIR, 1);
        setenv("GST_REGISTRY", DESKCAST_TEST_REGISTRY, 1);
        // A test that wants a sound server starts its own; none may be spawned on demand.
        setenv("PULSE_CLIENTCONFIG", DESKCAST_TEST_PULSE_CLIENT_CONFIG, 1);
        // The machine's own sound server stays out of device lists (cameras and sound cards
        // of the machine would show: CI has none).
        if (!realSoundDevices_) setenv("PULSE_SERVER", "unix:/nonexistent/deskcast-test", 1);
        unsetenv("DESKCAST_TEST_DEVICES");
        g_log_set_writer_func(CountingWriter, nullptr, nullptr);
    }

    void TearDown() override {
        EXPECT_EQ(GLibWarnings(), 0) << "GLib or GStreamer printed warnings";
        // Shutting the framework down lets a leak tracer (GST_TRACERS=leaks) report what
        // the tests left behind.
        if (gst_is_initialized()) gst_deinit();
    }

  private:
    bool realSoundDevices_;
};

}  // namespace

void RegisterMediaEnvironment(bool realSoundDevices) {
    ::testing::AddGlobalTestEnvironment(new MediaEnvironment(realSoundDevices));
}

std::string DeviceLine(const std::string& deviceClass, const std::string& name,
                       const std::string& caps, const std::string& element) {
    return deviceClass + "|" + name + "|" + caps + "|" + element;
}

void SetTestDevices(const std::vector<std::string>& lines) {
    std::string devices;
    for (const std::string& line : lines) devices += line + "\n";
    setenv("DESKCAST_TEST_DEVICES", devices.c_str(), 1);
}

void DefaultTestDevices() {
    unsetenv("DESKCAST_TEST_DEVICES");
}

int GLibWarnings() {
    return warnings.load();
}

}  // namespace capture_test

// GStreamer 1.22's PulseAudio device provider leaks a sound-server context at every probe (a
// bare device monitor does the same), and Qt's D-Bus thread a read buffer: neither is ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\nleak:libdbus-1.so\n";
}
