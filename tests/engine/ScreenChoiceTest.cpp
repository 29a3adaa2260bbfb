/*
 * Checks how a requested screen kind is resolved from XDG_SESSION_TYPE and WAYLAND_DISPLAY. Each
 * table row sets or unsets both variables for one loop turn. ChosenScreen must then return the
 * expected kind and fill in a non-empty reason, whether the kind was asked for or left to Auto.
 */
#include "engine/ScreenChoice.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// Sets (or, for null, unsets) an environment variable for the test's life.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The previous value is kept so the destructor can put it back; when there was none, the
        // destructor unsets the name.
        if (const char* old = getenv(name)) old_ = old, hadOld_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { hadOld_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

  private:
    // Only the caller's pointer is kept, so the name must outlive the object, as the string
    // literals used here do.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

TEST(ScreenChoiceTest, AutoFollowsTheSessionAndAnExplicitChoiceWins) {
    const struct {
        const char* description;
        ScreenKind asked;
        const char* sessionType;
        const char* waylandDisplay;
        ScreenKind chosen;
    } rows[] = {
        {"an X11 session", ScreenKind::Auto, "x11", nullptr, ScreenKind::X11},
        {"nothing said", ScreenKind::Auto, nullptr, nullptr, ScreenKind::X11},
        {"a Wayland session", ScreenKind::Auto, "wayland", nullptr, ScreenKind::Wayland},
        {"a Wayland display alone", ScreenKind::Auto, nullptr, "wayland-1", ScreenKind::Wayland},
        {"an empty Wayland display", ScreenKind::Auto, "tty", "", ScreenKind::X11},
        {"X11 asked on Wayland", ScreenKind::X11, "wayland", "wayland-0", ScreenKind::X11},
        {"Wayland asked on X11", ScreenKind::Wayland, "x11", nullptr, ScreenKind::Wayland},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.description);
        // Both objects end with the loop turn, so each row starts from its own values and the
        // process's own environment returns after the last row.
        ScopedEnv session("XDG_SESSION_TYPE", row.sessionType);
        ScopedEnv display("WAYLAND_DISPLAY", row.waylandDisplay);
        std::string why;
        EXPECT_EQ(ChosenScreen(row.asked, &why), row.chosen);
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
