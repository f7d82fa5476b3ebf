// Own translation unit: Xlib's macros (None, Bool, Status) clash with the framework's names.
#include <X11/Xlib.h>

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
