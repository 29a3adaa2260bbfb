#include "ui/RendererWindow.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

void FillBlack(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

RendererWindow::RendererWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      picture_(new QWidget(this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);
    // The border is the window's own black background around the picture area.
    FillBlack(this);
    // The media framework paints the picture area; Qt only fills it black until it does.
    picture_->setAttribute(Qt::WA_NativeWindow);
    picture_->setGeometry(1, 1, kWidth - 2, kHeight - 2);
    FillBlack(picture_);
}

WindowHandle RendererWindow::PictureWindow() {
    const WindowHandle handle = picture_->winId();
    // Another X connection draws into this window: the server must know it before that.
    QGuiApplication::sync();
    return handle;
}

void RendererWindow::Place(int x, int y, bool show) {
    setGeometry(x, y, kWidth, kHeight);
    if (show) {
        this->show();
        raise();
    } else {
        hide();
    }
    QGuiApplication::sync();
}
