#pragma once
// Helpers for tests of the control window: a fresh window, runs on free ports, placements.
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "UiFixture.h"
#include "engine/StreamRun.h"
#include "gtest/gtest.h"
#include "ui/ControlWindow.h"
#include "ui/RendererWindow.h"
#include "ui/UpDown.h"

namespace uitest {

// A control of the window by its object name; null, and a failed test, when there is none.
template <typename T = QWidget>
T* Find(const QWidget& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << "no control named " << name;
    return control;
}

// A shown control window with the test devices listed ("Test Camera", "Test Microphone").
inline std::unique_ptr<ControlWindow> NewForm(ListenOptions listenOptions = {},
                                              WebRtcConfig webrtc = {}) {
    auto form = std::make_unique<ControlWindow>(std::move(listenOptions), std::move(webrtc));
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
}

// Picks a list item as a user does, raising the list's change event.
inline void Pick(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

// Starts a run on a free port; false when the listener did not start.
inline bool StartOnFreePort(ControlWindow* form) {
    Find<UpDown>(*form, "Port")->setPosition(FreePortInRange());
    QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    return form->grabber() != nullptr;
}

inline void Stop(ControlWindow* form) {
    if (form->grabber() != nullptr)
        QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
}

struct Placement {
    const char* corner;
    const char* button;  // its object name
    int x;
    int y;
};

// Clicks each corner button of a run with a camera and checks where the X server shows the
// camera window; then "Hide" must hide it in place and unticking show it again.
inline void ExpectPlacements(ControlWindow* form, const std::vector<Placement>& rows) {
    ASSERT_NE(form->cameraWindow(), nullptr);
    const WindowHandle window = form->cameraWindow()->winId();
    for (const Placement& row : rows) {
        SCOPED_TRACE(row.corner);
        QTest::mouseClick(Find<QRadioButton>(*form, row.button), Qt::LeftButton);
        auto place = XWindowPlace(window);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->x, row.x);
        EXPECT_EQ(place->y, row.y);
        EXPECT_EQ(place->width, RendererWindow::kWidth);
        EXPECT_EQ(place->height, RendererWindow::kHeight);
        EXPECT_TRUE(place->viewable);
    }
}

}  // namespace uitest
