/*
 * Checks ListDevices, which returns the display names of one DeviceKind as UTF-8 strings in the
 * order the system lists them. Each test plugs in its own test devices through the media
 * environment, except the first, which relies on the default "Test Camera" and "Test Microphone"
 * that TearDown restores.
 */
#include "capture/DeviceList.h"

#include <gtest/gtest.h>

#include "MediaTestEnvironment.h"

namespace {

using capture_test::DeviceLine;

// false keeps the machine's sound server away, so the lists hold only the plugged-in devices.
const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

std::string Camera(const std::string& name) {
    return DeviceLine("Video/Source", name, "video/x-raw,width=352,height=288,framerate=15/1",
                      "videotestsrc is-live=true");
}

std::string Microphone(const std::string& name) {
    return DeviceLine("Audio/Source", name, capture_test::kStereo8k, "audiotestsrc is-live=true");
}

class DeviceListTest : public ::testing::Test {
  protected:
    void TearDown() override { capture_test::DefaultTestDevices(); }
};

TEST_F(DeviceListTest, ListDevices_namesTheDevicesOfEachKind) {
    struct Case {
        const char* description;
        DeviceKind kind;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"cameras", DeviceKind::Camera, {"Test Camera"}},
        {"microphones", DeviceKind::Microphone, {"Test Microphone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(ListDevices(c.kind), c.expected);
    }
}

// Devices of the two kinds are interleaved here; each list keeps its kind's order, repeats and
// names as given.
TEST_F(DeviceListTest, ListDevices_keepsTheSystemOrderDuplicatesAndUtf8Names) {
    capture_test::SetTestDevices({Microphone("Zeta"), Camera("Cam 2"), Microphone("Alpha"),
                                  Camera("Cam 1"), Microphone("Zeta"),
                                  Microphone("Mikrofon \u00c4 \U0001F3A4")});
    EXPECT_EQ(
        ListDevices(DeviceKind::Microphone),
        (std::vector<std::string>{"Zeta", "Alpha", "Zeta", "Mikrofon \xc3\x84 \xf0\x9f\x8e\xa4"}));
    EXPECT_EQ(ListDevices(DeviceKind::Camera), (std::vector<std::string>{"Cam 2", "Cam 1"}));
}

TEST_F(DeviceListTest, ListDevices_isEmptyForAKindWithoutDevices) {
    capture_test::SetTestDevices({});
    EXPECT_TRUE(ListDevices(DeviceKind::Camera).empty());
    EXPECT_TRUE(ListDevices(DeviceKind::Microphone).empty());
    // A camera alone leaves the microphone list empty.
    capture_test::SetTestDevices({Camera("Only Camera")});
    EXPECT_TRUE(ListDevices(DeviceKind::Microphone).empty());
    EXPECT_EQ(ListDevices(DeviceKind::Camera), std::vector<std::string>{"Only Camera"});
}

}  // namespace
