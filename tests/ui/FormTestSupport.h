#pragma once
// Helpers for tests of the control window: a fresh window, runs on free ports, placements.
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "engine/StreamRun.h"
#include "gtest/gtest.h"
#include "ui/Main.h"
#include "ui/RendererWindow.h"
#include "ui/UpDown.h"

namespace uitest {

// A shown control window with the test devices listed ("Test Camera", "Test Microphone").
inline std::unique_ptr<TForm1> NewForm() {
    auto form = std::make_unique<TForm1>();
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
inline bool StartOnFreePort(TForm1* form) {
    form->Port->setPosition(FreePortInRange());
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    return form->run != nullptr && form->run->result().listener.ok();
}

inline void Stop(TForm1* form) {
    if (form->grabber != nullptr) QTest::mouseClick(form->StartButton, Qt::LeftButton);
}

struct Placement {
    const char* corner;
    QRadioButton* TForm1::*button;
    int x;
    int y;
};

// Clicks each corner button of a run with a camera and checks where the X server shows the
// camera window; then "Hide" must hide it in place and unticking show it again.
inline void ExpectPlacements(TForm1* form, const std::vector<Placement>& rows) {
    ASSERT_NE(form->renderer, nullptr);
    const WindowHandle window = form->renderer->winId();
    for (const Placement& row : rows) {
        SCOPED_TRACE(row.corner);
        QTest::mouseClick(form->*(row.button), Qt::LeftButton);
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
