// Own translation unit: Xlib's macros (None, Bool, Status) clash with the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace {
int ignoreXError(Display*, XErrorEvent* e)
{
    // Xvfb has no window manager, so some of the framework's _NET_* atoms are 0; such requests fail harmlessly.
    std::fprintf(stderr, "X error ignored: code %d, request %d\n", e->error_code, e->request_code);
    return 0;
}
} // namespace

bool setUpX11ForEditorTests()
{
    XInitThreads();
    XSetErrorHandler(ignoreXError);
    if (Display* d = XOpenDisplay(nullptr)) {
        // Xvfb starts its pointer mid-screen, where the test windows open: the server would then report it
        // entering them, with no button held, in the middle of a synthetic press. Park it in the far corner.
        const int screen = DefaultScreen(d);
        XWarpPointer(d, 0, RootWindow(d, screen), 0, 0, 0, 0, DisplayWidth(d, screen) - 1, DisplayHeight(d, screen) - 1);
        XSync(d, False);
        // Left open for the whole run: the server resets, pointer and all, when its last client leaves.
        return true;
    }
    return false;
}

// Moves the server's real pointer (as a user's mouse would), so that whatever asks the server where the mouse is
// gets the same answer as the synthesized events. Returns false without a display.
bool warpPointerForEditorTests(int x, int y)
{
    static Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    const int screen = DefaultScreen(d);
    if (x < 0 || y < 0) {
        x = DisplayWidth(d, screen) - 1;
        y = DisplayHeight(d, screen) - 1;
    }
    XWarpPointer(d, 0, RootWindow(d, screen), 0, 0, 0, 0, x, y);
    XSync(d, False);
    return true;
}

// Copies what the server shows in a window, pixel by pixel (0x00RRGGBB, rows top to bottom), into out. The window
// must lie wholly on the screen; returns false when it cannot be read.
bool readWindowForEditorTests(unsigned long window, int width, int height, unsigned int* out)
{
    static Display* d = XOpenDisplay(nullptr);
    if (d == nullptr || width <= 0 || height <= 0)
        return false;
    XSync(d, False);
    XImage* image = XGetImage(d, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return 0u;
        while ((mask & 1) == 0) {
            mask >>= 1;
            pixel >>= 1;
        }
        return static_cast<unsigned>((pixel & mask) * 255 / mask);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            out[y * width + x] = channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8
                                 | channel(p, image->blue_mask);
        }
    XDestroyImage(image);
    return true;
}
