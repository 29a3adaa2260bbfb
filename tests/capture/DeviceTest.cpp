/*
 * Checks CDevice::ListDevices, which appends the display names of one kind, as UTF-16 strings,
 * onto a caller's list and answers 1 where the kind has devices and 0 where it has none. Kind 0
 * selects cameras and any other value, negative ones included, microphones. A null list still gets
 * the same answer. TearDown restores the default "Test Camera" and "Test Microphone" that the
 * first test relies on.
 */
#include "capture/Device.h"

#include <gtest/gtest.h>

#include "MediaTestEnvironment.h"

namespace {

using capture_test::DeviceLine;

const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

std::string Camera(const std::string& name) {
    return DeviceLine("Video/Source", name, "video/x-raw,width=352,height=288,framerate=15/1",
                      "videotestsrc is-live=true");
}

std::string Microphone(const std::string& name) {
    return DeviceLine("Audio/Source", name, capture_test::kStereo8k, "audiotestsrc is-live=true");
}

class DeviceTest : public ::testing::Test {
  protected:
    void TearDown() override { capture_test::DefaultTestDevices(); }
};

TEST_F(DeviceTest, ListDevices_appendsEachKindAfterWhatTheListHolds) {
    struct Case {
        const char* description;
        int32_t kind;
        std::vector<std::u16string> expected;
    };
    // Starting from "(none)" shows names are appended after existing entries, not replacing them.
    const Case cases[] = {
        {"cameras", 0, {u"(none)", u"Test Camera"}},
        {"microphones", 1, {u"(none)", u"Test Microphone"}},
        {"any kind but 0 lists microphones", 7, {u"(none)", u"Test Microphone"}},
        {"negative kinds too", -1, {u"(none)", u"Test Microphone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        std::vector<std::u16string> list{u"(none)"};
        EXPECT_EQ(CDevice::ListDevices(&list, c.kind), 1);
        EXPECT_EQ(list, c.expected);
    }
}

TEST_F(DeviceTest, ListDevices_keepsTheSystemOrderAndDuplicates) {
    capture_test::SetTestDevices({Microphone("Zeta"), Camera("Cam 2"), Microphone("Alpha"),
                                  Camera("Cam 1"), Microphone("Zeta"),
                                  Microphone("Mikrofon \u00c4 \U0001F3A4")});
    std::vector<std::u16string> microphones;
    EXPECT_EQ(CDevice::ListDevices(&microphones, 1), 1);
    // The UTF-8 device names arrive converted to UTF-16, the escapes here being the same
    // characters as in the device line.
    EXPECT_EQ(microphones, (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Zeta",
                                                        u"Mikrofon \u00c4 \U0001F3A4"}));
    std::vector<std::u16string> cameras;
    EXPECT_EQ(CDevice::ListDevices(&cameras, 0), 1);
    EXPECT_EQ(cameras, (std::vector<std::u16string>{u"Cam 2", u"Cam 1"}));
}

TEST_F(DeviceTest, ListDevices_withoutDevicesAnswersZeroAndAppendsNothing) {
    capture_test::SetTestDevices({});
    for (int32_t kind : {0, 1}) {
        SCOPED_TRACE(kind);
        std::vector<std::u16string> list{u"(none)"};
        // With no devices the answer is 0 and the list keeps only its prior entry.
        EXPECT_EQ(CDevice::ListDevices(&list, kind), 0);
        EXPECT_EQ(list, std::vector<std::u16string>{u"(none)"});
    }
}

TEST_F(DeviceTest, ListDevices_onlyCamerasLeavesTheMicrophoneKindEmpty) {
    capture_test::SetTestDevices({Camera("Only Camera")});
    std::vector<std::u16string> list;
    EXPECT_EQ(CDevice::ListDevices(&list, 1), 0);
    EXPECT_TRUE(list.empty());
    // The same list, still empty after the microphone call, then gets the camera appended.
    EXPECT_EQ(CDevice::ListDevices(&list, 0), 1);
    EXPECT_EQ(list, std::vector<std::u16string>{u"Only Camera"});
}

TEST_F(DeviceTest, ListDevices_withNullListEnumeratesOnly) {
    // With the default devices a null list answers 1; after the devices are removed it answers 0,
    // so enumeration runs without a list.
    EXPECT_EQ(CDevice::ListDevices(nullptr, 0), 1);
    EXPECT_EQ(CDevice::ListDevices(nullptr, 1), 1);
    capture_test::SetTestDevices({});
    EXPECT_EQ(CDevice::ListDevices(nullptr, 1), 0);
}

}  // namespace
