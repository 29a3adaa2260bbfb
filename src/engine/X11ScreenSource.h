#pragma once
// The X11 screen as a screen source: the primary screen copied through shared memory, the
// cursor from XFixes drawn into the copy, damage from the DAMAGE extension where the server has
// it. While it lives, a lost X server ends the process (see XConnectionLoss.h), even while
// nobody calls it. Thread contract as ScreenSource's.
#include <memory>

#include "engine/ScreenSource.h"
#include "platform/Expected.h"

class ConnectionWatch;
class ScreenCapture;
class ScreenDamage;

class X11ScreenSource : public ScreenSource {
  public:
    // Opens the primary screen of $DISPLAY, or says why it cannot ("open the screen").
    static Expected<std::unique_ptr<X11ScreenSource>> Open();
    // Ends the watch, then closes the connections.
    ~X11ScreenSource() override;

    int width() const override;
    int height() const override;
    bool reportsDamage() const override { return damage_ != nullptr; }
    bool CollectDamage(RowSet& rows) override;
    bool CopyAll() override;
    bool CopyRows(int top, int bottom) override;
    const uint8_t* pixels() const override;
    int stride() const override;
    CursorPlace FetchCursor() override;
    void DrawCursor() override;

  private:
    X11ScreenSource(std::unique_ptr<ScreenCapture> screen, std::unique_ptr<ConnectionWatch> watch,
                    std::unique_ptr<ScreenDamage> damage);

    std::unique_ptr<ScreenCapture> screen_;
    std::unique_ptr<ConnectionWatch> watch_;  // ends the process when screen_'s server goes
    std::unique_ptr<ScreenDamage> damage_;    // null where the server has no DAMAGE
};
