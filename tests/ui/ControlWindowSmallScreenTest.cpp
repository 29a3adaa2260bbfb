// The control window on a 1366 x 768 X server: the screen-size label and the camera window's
// places follow the screen.
#include <QLabel>

#include "ControlWindowTestSupport.h"
#include "engine/CaptureLoop.h"

namespace {

using uitest::Find;

class ControlWindowSmallScreenTest : public ::testing::Test {
  protected:
    // One application on a 1366 x 768 screen serves the whole suite.
    static void SetUpTestSuite() { uitest::Application(1366, 768); }
    // Clears any device list a test set, so each form sees the default test devices.
    void SetUp() override { unsetenv("DESKCAST_TEST_DEVICES"); }
};

TEST_F(ControlWindowSmallScreenTest, ScreenSizeLabelFollowsTheZoom) {
    auto form = uitest::NewForm();
    // Each caption is the screen scaled by the zoom and cut to whole pixels: at 10%, 1366 x 0.1 =
    // 136.6 gives 136 and 768 x 0.1 = 76.8 gives 76.
    const std::pair<int, const char*> rows[] = {{0, "1366x768"}, {1, "1024x576"}, {4, "136x76"}};
    for (const auto& [zoom, caption] : rows) {
        SCOPED_TRACE(caption);
        Find<QComboBox>(*form, "Format")->setCurrentIndex(zoom);
        EXPECT_EQ(Find<QLabel>(*form, "ScreenSize")->text(), caption);
    }
}

TEST_F(ControlWindowSmallScreenTest, CameraWindowGoesToTheChosenCorner) {
    auto form = uitest::NewForm();
    uitest::Pick(Find<QComboBox>(*form, "VideoSources"), 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    // The places fit a 352 x 288 window kept 8 pixels from the edges: 1366 - 8 - 352 = 1006, 768 -
    // 8 - 288 = 472, and centred (1366 - 352) / 2 = 507 and (768 - 288) / 2 = 240.
    uitest::ExpectPlacements(form.get(), {{"Center", "Center", 507, 240},
                                          {"Top-Right", "TopRight", 1006, 8},
                                          {"Bottom-Left", "BottomLeft", 8, 472},
                                          {"Bottom-Right", "BottomRight", 1006, 472},
                                          {"Top-Left", "TopLeft", 8, 8}});
    uitest::Stop(form.get());
}

}  // namespace
