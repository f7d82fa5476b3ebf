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
        XCloseDisplay(d);
        return true;
    }
    return false;
}
