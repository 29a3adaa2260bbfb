// The control window on a 1366 x 768 X server: the screen-size label and the camera window's
// places follow the screen.
#include <QLabel>

#include "FormTestSupport.h"
#include "engine/ScreenGrabber.h"

namespace {

class MainSmallScreenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { uitest::Application(1366, 768); }
    void SetUp() override { unsetenv("DESKCAST_TEST_DEVICES"); }
};

TEST_F(MainSmallScreenTest, ScreenSizeLabelFollowsTheZoom) {
    auto form = uitest::NewForm();
    const std::pair<int, const char*> rows[] = {{0, "1366x768"}, {1, "1024x576"}, {4, "136x76"}};
    for (const auto& [zoom, caption] : rows) {
        SCOPED_TRACE(caption);
        form->Format->setCurrentIndex(zoom);
        EXPECT_EQ(form->ScreenSize->text(), caption);
    }
}

TEST_F(MainSmallScreenTest, CameraWindowGoesToTheChosenCorner) {
    auto form = uitest::NewForm();
    uitest::Pick(form->VideoSources, 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    uitest::ExpectPlacements(form.get(), {{"Center", &TForm1::Center, 507, 240},
                                          {"Top-Right", &TForm1::TopRight, 1006, 8},
                                          {"Bottom-Left", &TForm1::BottomLeft, 8, 472},
                                          {"Bottom-Right", &TForm1::BottomRight, 1006, 472},
                                          {"Top-Left", &TForm1::TopLeft, 8, 8}});
    uitest::Stop(form.get());
}

}  // namespace
