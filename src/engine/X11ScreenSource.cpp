/*
 * Opens the X screen for shared-memory capture, a watch on its connection descriptor that ends the
 * process when the server goes, and damage tracking where the server offers it. Most methods
 * forward to ScreenCapture, and damage is optional throughout. Teardown runs in reverse of
 * construction: damage, then the watch, then the connection.
 */
#include "engine/X11ScreenSource.h"

#include <string>
#include <system_error>

#include "platform/x11/ConnectionWatch.h"
#include "platform/x11/ScreenCapture.h"
#include "platform/x11/ScreenDamage.h"
#include "platform/x11/XConnectionLoss.h"

Expected<std::unique_ptr<X11ScreenSource>> X11ScreenSource::Open() {
    std::string failure;
    std::unique_ptr<ScreenCapture> screen = ScreenCapture::Open(nullptr, &failure);
    // ScreenCapture::Open fills failure with its reason, which becomes the user-readable step's
    // reason.
    if (!screen) return Failure{"open the screen", failure};
    std::unique_ptr<ConnectionWatch> watch;
    // The watch's constructor reports failures by throwing std::system_error; here that becomes a
    // Failure and the already opened screen is released.
    try {
        // Without a viewer the loop makes no X call: the watch notices the server's end meanwhile.
        watch = std::make_unique<ConnectionWatch>(
            screen->connectionFd(),
            [display = screen->displayName()] { EndOnXConnectionLoss(display.c_str()); });
    } catch (const std::system_error& e) {
        return Failure{"watch the X connection", e.what()};
    }
    // A null result is not a failure: the source runs without damage and reportsDamage() answers
    // false.
    auto damage = ScreenDamage::Open(screen->x(), screen->y(), screen->width(), screen->height());
    return std::unique_ptr<X11ScreenSource>(
        new X11ScreenSource(std::move(screen), std::move(watch), std::move(damage)));
}

X11ScreenSource::X11ScreenSource(std::unique_ptr<ScreenCapture> screen,
                                 std::unique_ptr<ConnectionWatch> watch,
                                 std::unique_ptr<ScreenDamage> damage)
    : screen_(std::move(screen)), watch_(std::move(watch)), damage_(std::move(damage)) {}

X11ScreenSource::~X11ScreenSource() {
    // Damage goes first, then the watch, while the connection still exists.
    damage_.reset();
    watch_.reset();  // before the connection it watches closes
    screen_.reset();
}

int X11ScreenSource::width() const {
    return screen_->width();
}

int X11ScreenSource::height() const {
    return screen_->height();
}

bool X11ScreenSource::CollectDamage(RowSet& rows) {
    // Without damage tracking this reports false, leaving the rows untouched.
    return damage_ && damage_->Collect(rows.flags());
}

bool X11ScreenSource::CopyAll() {
    return screen_->Grab();
}

bool X11ScreenSource::CopyRows(int top, int bottom) {
    return screen_->GrabRows(top, bottom);
}

const uint8_t* X11ScreenSource::pixels() const {
    return screen_->pixels();
}

int X11ScreenSource::stride() const {
    return screen_->stride();
}

CursorPlace X11ScreenSource::FetchCursor() {
    const CursorBox box = screen_->FetchCursor();
    // CursorBox and CursorPlace differ only in type; the fields are copied in order.
    return {box.left, box.top, box.width, box.height, box.serial};
}

void X11ScreenSource::DrawCursor() {
    screen_->DrawFetchedCursor();
}
