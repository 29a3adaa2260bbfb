#include "platform/x11/ScreenCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>

namespace {

using Bgr = std::array<int, 3>;

// The test's own connection: paints the root window and moves or changes the pointer.
class Painter {
  public:
    explicit Painter(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        root_ = DefaultRootWindow(d_);
        gc_ = XCreateGC(d_, root_, 0, nullptr);
    }
    ~Painter() {
        XFreeGC(d_, gc_);
        XCloseDisplay(d_);
    }
    void Fill(int x, int y, int w, int h, unsigned long rgb) {
        XSetForeground(d_, gc_, rgb);  // 24-bit TrueColor: the pixel value is 0xRRGGBB
        XFillRectangle(d_, root_, gc_, x, y, unsigned(w), unsigned(h));
        XSync(d_, False);
    }
    void MovePointer(int x, int y) {
        XWarpPointer(d_, None, root_, 0, 0, 0, 0, x, y);
        XSync(d_, False);
    }
    // The cursor as XFixes hands it out: size, hotspot and premultiplied ARGB pixels.
    struct Cursor {
        int width, height, xhot, yhot;
        std::vector<uint32_t> argb;
    };
    Cursor CurrentCursor() {
        XFixesCursorImage* image = XFixesGetCursorImage(d_);
        Cursor c{image->width, image->height, image->xhot, image->yhot, {}};
        for (int i = 0; i < c.width * c.height; ++i) c.argb.push_back(uint32_t(image->pixels[i]));
        XFree(image);
        return c;
    }
    // Gives the root window a w x h cursor of one premultiplied ARGB colour.
    void SetRootCursor(int w, int h, int xhot, int yhot, uint32_t argb) {
        XImage* image = XCreateImage(d_, nullptr, 32, ZPixmap, 0, nullptr, w, h, 32, 0);
        image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) XPutPixel(image, x, y, argb);
        Pixmap pixmap = XCreatePixmap(d_, root_, w, h, 32);
        GC gc = XCreateGC(d_, pixmap, 0, nullptr);
        XPutImage(d_, pixmap, gc, image, 0, 0, 0, 0, w, h);
        Picture picture = XRenderCreatePicture(
            d_, pixmap, XRenderFindStandardFormat(d_, PictStandardARGB32), 0, nullptr);
        ::Cursor cursor = XRenderCreateCursor(d_, picture, xhot, yhot);
        XDefineCursor(d_, root_, cursor);
        XRenderFreePicture(d_, picture);
        XFreeGC(d_, gc);
        XFreePixmap(d_, pixmap);
        XFreeCursor(d_, cursor);
        XDestroyImage(image);
        XSync(d_, False);
    }

    // Shows a w x h part of the root window, at (x, y), on the one output and makes it the
    // primary output: what a second monitor to the left and above would leave to the primary.
    bool MakePrimaryOutput(int x, int y, int w, int h) {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, root_);
        XRRModeInfo info{};
        char name[] = "primary";
        info.width = unsigned(w);
        info.height = unsigned(h);
        info.hTotal = unsigned(w);
        info.vTotal = unsigned(h);
        info.dotClock = 60ul * w * h;
        info.name = name;
        info.nameLength = sizeof(name) - 1;
        const RRMode mode = XRRCreateMode(d_, root_, &info);
        XRRAddOutputMode(d_, res->outputs[0], mode);
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d_, res, res->crtcs[0]);
        const Status set = XRRSetCrtcConfig(d_, res, res->crtcs[0], CurrentTime, x, y, mode,
                                            crtc->rotation, crtc->outputs, crtc->noutput);
        XRRSetOutputPrimary(d_, root_, res->outputs[0]);
        XRRFreeCrtcInfo(crtc);
        XRRFreeScreenResources(res);
        XSync(d_, False);
        return set == RRSetConfigSuccess;
    }

    // Shrinks the screen (root window) to w x h, showing it on the one output.
    bool ShrinkScreen(int w, int h) {
        if (!MakePrimaryOutput(0, 0, w, h)) return false;
        XRRSetScreenSize(d_, root_, w, h, w / 4, h / 4);
        XSync(d_, False);
        Window root;
        int x, y;
        unsigned width, height, border, depth;
        XGetGeometry(d_, root_, &root, &x, &y, &width, &height, &border, &depth);
        return int(width) == w && int(height) == h;
    }

  private:
    Display* d_;
    Window root_;
    GC gc_;
};

Bgr At(const ScreenCapture& screen, int x, int y) {
    const uint8_t* p = screen.pixels() + size_t(y) * screen.stride() + 4 * x;
    return {p[0], p[1], p[2]};
}

// Pixels that differ between two copies of the screen, and their bounding box.
struct Changes {
    int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

Changes Compare(const std::vector<uint8_t>& before, const ScreenCapture& after) {
    Changes c;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const size_t at = size_t(y) * after.stride() + 4 * x;
            if (std::equal(&before[at], &before[at] + 3, after.pixels() + at)) continue;
            ++c.count;
            c.left = std::min(c.left, x), c.top = std::min(c.top, y);
            c.right = std::max(c.right, x), c.bottom = std::max(c.bottom, y);
        }
    return c;
}

std::vector<uint8_t> Copy(const ScreenCapture& s) {
    return std::vector<uint8_t>(s.pixels(), s.pixels() + size_t(s.stride()) * s.height());
}

// Xlib is used from several threads in the program; the tests call it the same way.
const bool kThreadsReady = (InitX11Threads(), true);

TEST(ScreenCapture, ReadsThePrimaryScreenSize) {
    for (auto [w, h] : {std::pair{1920, 1080}, {1366, 768}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        fixtures::XvfbServer xvfb(w, h);
        ASSERT_TRUE(xvfb.ok());
        int width = 0, height = 0;
        ASSERT_TRUE(PrimaryScreenSize(&width, &height, xvfb.display().c_str()));
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        auto screen = ScreenCapture::Open(xvfb.display().c_str());
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->width(), w);
        EXPECT_EQ(screen->height(), h);
        EXPECT_EQ(screen->x(), 0);
        EXPECT_EQ(screen->y(), 0);
        EXPECT_GE(screen->stride(), w * 4);
    }
}

TEST(ScreenCapture, NoDisplayGivesNothing) {
    int width = -1, height = -1;
    EXPECT_FALSE(PrimaryScreenSize(&width, &height, ":99999"));
    EXPECT_EQ(ScreenCapture::Open(":99999"), nullptr);
}

class ScreenCaptureOnXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok());
        screen = ScreenCapture::Open(xvfb.display().c_str());
        ASSERT_TRUE(screen);
        painter.Fill(0, 0, 1366, 768, 0x000000);
        painter.MovePointer(1000, 700);
    }
    fixtures::XvfbServer xvfb{1366, 768};
    Painter painter{xvfb.display()};
    std::unique_ptr<ScreenCapture> screen;
};

TEST_F(ScreenCaptureOnXvfb, KnownColoursComeBackAtTheirPlaces) {
    struct Patch {
        const char* name;
        int x, y;
        unsigned long rgb;
        Bgr bgr;
    };
    const Patch patches[] = {
        {"red, top-left corner", 0, 0, 0xFF0000, {0, 0, 255}},
        {"green", 600, 300, 0x00FF00, {0, 255, 0}},
        {"blue, bottom-right corner", 1356, 758, 0x0000FF, {255, 0, 0}},
        {"mixed", 100, 700, 0x123456, {0x56, 0x34, 0x12}},
    };
    for (const Patch& p : patches) painter.Fill(p.x, p.y, 10, 10, p.rgb);
    ASSERT_TRUE(screen->Grab());
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(At(*screen, p.x, p.y), p.bgr);
        EXPECT_EQ(At(*screen, p.x + 9, p.y + 9), p.bgr);
    }
    EXPECT_EQ(At(*screen, 300, 300), (Bgr{0, 0, 0}));

    painter.Fill(0, 0, 10, 10, 0xFFFFFF);  // every grab is a fresh copy
    ASSERT_TRUE(screen->Grab());
    EXPECT_EQ(At(*screen, 5, 5), (Bgr{255, 255, 255}));
}

// Xvfb's default cursor (the X shape, 16 x 16, hotspot 7, 7) must appear centred on the pointer,
// drawn exactly as XFixes describes it, and only in the picture given to DrawCursor.
TEST_F(ScreenCaptureOnXvfb, CursorIsDrawnAtItsHotspot) {
    painter.MovePointer(400, 300);
    ASSERT_TRUE(screen->Grab());
    const std::vector<uint8_t> bare = Copy(*screen);
    screen->DrawCursor();
    const Painter::Cursor cursor = painter.CurrentCursor();
    ASSERT_EQ(cursor.width, 16);
    ASSERT_EQ(cursor.xhot, 7);
    ASSERT_EQ(cursor.yhot, 7);

    const Changes changed = Compare(bare, *screen);
    EXPECT_GT(changed.count, 0);
    EXPECT_GE(changed.left, 400 - 7);
    EXPECT_GE(changed.top, 300 - 7);
    EXPECT_LT(changed.right, 400 - 7 + 16);
    EXPECT_LT(changed.bottom, 300 - 7 + 16);
    // On black, a premultiplied pixel shows its own colour channels.
    for (int y = 0; y < cursor.height; ++y)
        for (int x = 0; x < cursor.width; ++x) {
            const uint32_t argb = cursor.argb[size_t(y) * cursor.width + x];
            const Bgr expected{int(argb & 0xFF), int(argb >> 8 & 0xFF), int(argb >> 16 & 0xFF)};
            ASSERT_EQ(At(*screen, 400 - 7 + x, 300 - 7 + y), expected) << x << "," << y;
        }
}

// After the first fetch, a move alone and a new image each reach the very next fetch, whether
// or not the image is fetched again.
TEST_F(ScreenCaptureOnXvfb, EachFetchSeesTheLatestMoveAndImage) {
    painter.MovePointer(400, 300);
    const CursorBox first = screen->FetchCursor();
    EXPECT_EQ(first.left, 400 - 7);
    EXPECT_EQ(first.width, 16);
    painter.MovePointer(500, 320);
    const CursorBox moved = screen->FetchCursor();
    EXPECT_EQ(moved.left, 500 - 7);
    EXPECT_EQ(moved.top, 320 - 7);
    EXPECT_EQ(moved.serial, first.serial);
    painter.SetRootCursor(24, 20, 3, 4, 0xFF00FF00);
    const CursorBox reshaped = screen->FetchCursor();
    EXPECT_EQ(reshaped.left, 500 - 3);
    EXPECT_EQ(reshaped.top, 320 - 4);
    EXPECT_EQ(reshaped.width, 24);
    EXPECT_EQ(reshaped.height, 20);
    EXPECT_NE(reshaped.serial, first.serial);
    painter.MovePointer(100, 100);
    EXPECT_EQ(screen->FetchCursor().left, 100 - 3);
    ASSERT_TRUE(screen->Grab());
    screen->DrawFetchedCursor();
    EXPECT_EQ(At(*screen, 100, 100), (Bgr{0, 255, 0}));  // drawn at the latest place, in green
}

// A cursor at a corner of the screen shows only its part on the screen, and nothing breaks.
TEST_F(ScreenCaptureOnXvfb, CursorAtACornerIsClipped) {
    struct Corner {
        const char* name;
        int x, y;
    };
    for (Corner c :
         {Corner{"bottom-right", 1365, 767}, {"top-left", 0, 0}, {"right edge", 1365, 20}}) {
        SCOPED_TRACE(c.name);
        painter.MovePointer(c.x, c.y);
        ASSERT_TRUE(screen->Grab());
        const std::vector<uint8_t> bare = Copy(*screen);
        screen->DrawCursor();
        const Changes changed = Compare(bare, *screen);
        EXPECT_GT(changed.count, 0);
        EXPECT_GE(changed.left, std::max(0, c.x - 7));
        EXPECT_GE(changed.top, std::max(0, c.y - 7));
        EXPECT_LE(changed.right, std::min(1365, c.x + 8));
        EXPECT_LE(changed.bottom, std::min(767, c.y + 8));
    }
}

// The server refuses a copy of a rectangle that no longer fits the screen: Grab reports it and
// the process goes on (Xlib's default error handler would end it).
TEST_F(ScreenCaptureOnXvfb, RefusedCopyIsReportedNotFatal) {
    ASSERT_TRUE(screen->Grab());
    ASSERT_TRUE(painter.ShrinkScreen(800, 600));
    EXPECT_FALSE(screen->Grab());
    screen->DrawCursor();  // still harmless
    EXPECT_FALSE(screen->Grab());
    auto smaller = ScreenCapture::Open(xvfb.display().c_str());  // a new run sees the new size
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->width(), 800);
    EXPECT_TRUE(smaller->Grab());
}

// A half-transparent cursor is blended with its alpha: premultiplied source plus the screen
// times (1 - alpha).
TEST_F(ScreenCaptureOnXvfb, CursorIsBlendedWithItsAlpha) {
    painter.Fill(0, 0, 1366, 768, 0x204060);
    painter.SetRootCursor(4, 4, 1, 1, 0x80400000);  // alpha 128, premultiplied red 64
    painter.MovePointer(50, 50);
    ASSERT_TRUE(screen->Grab());
    screen->DrawCursor();
    // blue 0x60 * 127 / 255 = 48, green 0x40 -> 32, red 64 + 0x20 * 127 / 255 = 80
    EXPECT_EQ(At(*screen, 49, 49), (Bgr{48, 32, 80}));
    EXPECT_EQ(At(*screen, 52, 52), (Bgr{48, 32, 80}));
    EXPECT_EQ(At(*screen, 48, 48), (Bgr{0x60, 0x40, 0x20}));
    EXPECT_EQ(At(*screen, 53, 53), (Bgr{0x60, 0x40, 0x20}));
}

// Where RandR names a primary output, only its rectangle is the screen: a second monitor's part
// of the root window stays out of the picture. (The server keeps the pointer on lit outputs, so
// a cursor off the primary cannot be staged with one output.)
TEST(ScreenCapture, CopiesOnlyThePrimaryOutput) {
    fixtures::XvfbServer xvfb(2000, 1200);
    ASSERT_TRUE(xvfb.ok());
    Painter painter(xvfb.display());
    ASSERT_TRUE(painter.MakePrimaryOutput(100, 50, 1366, 768));
    int width = 0, height = 0;
    ASSERT_TRUE(PrimaryScreenSize(&width, &height, xvfb.display().c_str()));
    EXPECT_EQ(width, 1366);
    EXPECT_EQ(height, 768);
    auto screen = ScreenCapture::Open(xvfb.display().c_str());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width(), 1366);
    EXPECT_EQ(screen->height(), 768);
    EXPECT_EQ(screen->x(), 100);
    EXPECT_EQ(screen->y(), 50);

    painter.Fill(0, 0, 2000, 1200, 0x0000FF);    // blue everywhere, the other monitor too
    painter.Fill(100, 50, 1366, 768, 0x000000);  // black on the primary
    painter.Fill(100, 50, 4, 4, 0xFF0000);       // red at its top-left corner
    painter.Fill(1462, 814, 4, 4, 0x00FF00);     // green at its bottom-right corner
    painter.MovePointer(700, 400);
    ASSERT_TRUE(screen->Grab());
    EXPECT_EQ(At(*screen, 0, 0), (Bgr{0, 0, 255}));
    EXPECT_EQ(At(*screen, 1365, 767), (Bgr{0, 255, 0}));
    EXPECT_EQ(At(*screen, 4, 4), (Bgr{0, 0, 0}));
    EXPECT_EQ(At(*screen, 1361, 763), (Bgr{0, 0, 0}));

    painter.MovePointer(102, 52);  // hotspot near the primary's corner: drawn there, clipped
    ASSERT_TRUE(screen->Grab());
    const std::vector<uint8_t> before = Copy(*screen);
    screen->DrawCursor();
    const Changes changed = Compare(before, *screen);
    EXPECT_GT(changed.count, 0);
    EXPECT_EQ(changed.left, 0);
    EXPECT_EQ(changed.top, 0);
    EXPECT_LE(changed.right, 2 + 8);
    EXPECT_LE(changed.bottom, 2 + 8);
}

}  // namespace
