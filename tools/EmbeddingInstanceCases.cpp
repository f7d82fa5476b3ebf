// The embedding host's cases about what the editor shares with the rest of the process and with the host: removing
// one instance leaves another instance's editor served by the host's run loop, and a click in the editor leaves the
// host its keyboard, except where the musician types or plays.
#include "EmbeddingHost.h"

// After the host's header, for the same reason as Xlib there.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace embedding;

namespace {

// What the X server shows of a window.
std::vector<char> pixelsOf(Display* display, Window w)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, w, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};
    XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<char> bytes(image->data, image->data + static_cast<size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return bytes;
}

// Two tracks, each with an instance and its editor open, on the host's one run loop. The first instance goes as a
// DAW removes a plug-in: its view is removed, its window destroyed, its component and controller terminated. The
// host then moves the second instance's vector position, and the second editor must show it.
bool removingOneInstanceLeavesTheOtherServed(Display* display, Plugin& loaded)
{
    Plugin first, second;
    first.factory = second.factory = loaded.factory;
    if (!first.createInstance() || !second.createInstance()) {
        std::printf("  the factory made no second instance\n");
        return false;
    }

    RunLoop hostLoop;
    bool served = false, repainted = false;
    {
        Host a(display, first, hostLoop), b(display, second, hostLoop);
        if (a.openEditor() && b.openEditor()) {
            a.closeEditor();
            first.unload();
            hostLoop.runFor(500);
            served = !hostLoop.empty();

            const auto before = pixelsOf(display, b.editorWindow);
            second.setParameter("vectorX", 0.9);
            hostLoop.runFor(700);
            repainted = !before.empty() && pixelsOf(display, b.editorWindow) != before;
        } else {
            std::printf("  an editor did not open\n");
            a.closeEditor();
            first.unload();
        }
        b.closeEditor();
    }
    second.unload();

    std::printf("  after the removal the host's run loop %s the other editor, which %s the host's change\n",
                served ? "still serves" : "no longer serves", repainted ? "shows" : "does not show");
    return served && repainted;
}

// ---- The host's keyboard beside the editor.

// A GTK host keeps the keyboard on a small input-only window of its top-level (GDK's focus window), beside the
// plug-in's window rather than above it, so that keys reach the host wherever the pointer is.
Window makeHostKeyWindow(Display* display, Window topLevel)
{
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | KeyReleaseMask;
    const Window w = XCreateWindow(display, topLevel, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                                   &attributes);
    XMapWindow(display, w);
    XSync(display, False);
    return w;
}

Window inputFocus(Display* display)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

bool isWithin(Display* display, Window outer, Window w)
{
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
        if (w == outer)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        w = parent;
    }
    return false;
}

void pressKey(Host& host, KeySym key)
{
    const KeyCode code = XKeysymToKeycode(host.display, key);
    XTestFakeKeyEvent(host.display, code, True, CurrentTime);
    XTestFakeKeyEvent(host.display, code, False, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(60);
}

// A key held down shows on the on-screen keyboard as a note played.
bool keyPlaysANote(Host& host, KeySym key)
{
    const KeyCode code = XKeysymToKeycode(host.display, key);
    const auto released = pixelsOf(host.display, host.editorWindow);
    XTestFakeKeyEvent(host.display, code, True, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(250);
    const auto held = pixelsOf(host.display, host.editorWindow);
    XTestFakeKeyEvent(host.display, code, False, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(250);
    return !held.empty() && held != released;
}

// A key typed now reaches the host's own window.
bool keyReachesHost(Host& host, Window keyWindow)
{
    XEvent e{};
    while (XCheckTypedWindowEvent(host.display, keyWindow, KeyPress, &e)) {
    }
    pressKey(host, XK_space);
    XSync(host.display, False);
    return XCheckTypedWindowEvent(host.display, keyWindow, KeyPress, &e) != 0;
}

float parameterValue(Plugin& plugin, const char* name)
{
    for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i) {
        Vst::ParameterInfo info{};
        if (plugin.controller->getParameterInfo(i, info) != kResultOk)
            continue;
        std::string title;
        for (const Vst::TChar* c = info.title; *c != 0; ++c)
            title += static_cast<char>(*c);
        if (title == name)
            return static_cast<float>(plugin.controller->getParamNormalized(info.id));
    }
    return -1.0f;
}

// Real clicks, in the order a musician makes them, at points of the simple page given at its design size of
// 1180 x 1250; each row says whether the editor may hold the keyboard after it, and whether a menu is open then.
// A row that gives the editor the keyboard may name a key that must then play a note on the on-screen keyboard.
struct Click {
    const char* what;
    double x, y;
    bool editorTakesKeys;
    bool menuOpen;
    KeySym plays;
};

const Click clicks[] = {
    {"a knob (CUTOFF)", 90, 477, false, false, NoSymbol},
    {"a pad (TONE)", 190, 840, false, false, NoSymbol},
    {"a button (LP)", 75, 398, false, false, NoSymbol},
    {"the preset box", 278, 29, false, true, NoSymbol},
    {"the logo, beside the open menu", 49, 29, false, false, NoSymbol},
    {"the on-screen keyboard", 670, 1225, true, false, XK_a},
    {"a knob, after the keyboard", 90, 477, false, false, NoSymbol},
    {"the VOLUME value box", 348, 1132, true, false, NoSymbol},
};

// Menus are windows of their own, above every other: the root's override-redirect children on screen.
int openMenus(Display* display)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int menus = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.override_redirect
            && attributes.map_state == IsViewable)
            ++menus;
    }
    if (children != nullptr)
        XFree(children);
    return menus;
}

void click(Host& host, int x, int y)
{
    XTestFakeMotionEvent(host.display, DefaultScreen(host.display), x, y, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(100);
    XTestFakeButtonEvent(host.display, 1, True, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(120);
    XTestFakeButtonEvent(host.display, 1, False, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(400);
}

// After a click on a knob, a pad, a button or a menu the host keeps the keyboard and its shortcuts (and the menu
// stays open until a click beside it, although the editor does not hold the keyboard); the on-screen keyboard
// takes it on a click (its keys then play notes) until the next click elsewhere; a value box takes it while it is edited, what is typed reaches
// the box, and the host has it back when the box closes.
bool aClickLeavesTheHostItsKeys(Display* display, Plugin& plugin)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        std::printf("  the X server has no test extension\n");
        return false;
    }

    Host host(display, plugin);
    if (!host.openEditor()) {
        std::printf("  the editor did not open\n");
        host.closeEditor();
        return false;
    }
    const Window keyWindow = makeHostKeyWindow(display, host.topLevel);
    // The host gave the editor the keyboard once and took it back, as when the musician moves between windows: the
    // framework then takes its process for one in the background, and only the host's focused window tells it better.
    host.focusEditor();
    XSetInputFocus(display, keyWindow, RevertToParent, CurrentTime);
    XSync(display, False);
    host.runLoop.runFor(300);

    XWindowAttributes editor{};
    XGetWindowAttributes(display, host.editorWindow, &editor);
    const double scale = editor.width / 1180.0;
    int originX = 0, originY = 0;
    Window child = 0;
    XTranslateCoordinates(display, host.editorWindow, DefaultRootWindow(display), 0, 0, &originX, &originY, &child);

    bool ok = true;
    for (const auto& c : clicks) {
        click(host, originX + static_cast<int>(c.x * scale), originY + static_cast<int>(c.y * scale));
        const Window focus = inputFocus(display);
        bool met = false;
        if (c.editorTakesKeys) {
            met = isWithin(display, host.editorWindow, focus);
            const bool played = met && c.plays != NoSymbol && keyPlaysANote(host, c.plays);
            std::printf("  %s: the keyboard %s%s\n", c.what, met ? "went to the editor" : "stayed away from the editor",
                        c.plays == NoSymbol ? "" : (played ? ", and a key played a note" : ", but no key played"));
            met = met && (c.plays == NoSymbol || played);
        } else {
            const bool hostHasFocus = focus == keyWindow;
            const bool keyReached = hostHasFocus && keyReachesHost(host, keyWindow);
            met = hostHasFocus && keyReached;
            std::printf("  %s: the host %s the keyboard%s\n", c.what, hostHasFocus ? "kept" : "lost",
                        hostHasFocus ? (keyReached ? ", and its key arrived" : ", but its key did not arrive") : "");
        }
        const bool menuOpen = openMenus(display) > 0;
        if (menuOpen != c.menuOpen)
            std::printf("  %s: a menu is %s\n", c.what, menuOpen ? "open" : "not open");
        ok = ok && met && menuOpen == c.menuOpen;
    }

    // The value box is open: what is typed goes into it, and Return closes it.
    const float volumeBefore = parameterValue(plugin, "volumeGeneral");
    for (const KeySym key : {XK_minus, XK_2, XK_4, XK_Return})
        pressKey(host, key);
    host.runLoop.runFor(500);
    const float volumeAfter = parameterValue(plugin, "volumeGeneral");
    const bool typed = volumeAfter >= 0.0f && volumeAfter != volumeBefore;
    const bool handedBack = inputFocus(display) == keyWindow;
    std::printf("  typing into the value box %s VOLUME (%.3f to %.3f); after Return the host %s the keyboard\n",
                typed ? "set" : "did not set", volumeBefore, volumeAfter, handedBack ? "has" : "does not have");

    host.closeEditor();
    return ok && typed && handedBack;
}

} // namespace

namespace embedding {

std::vector<HostCheck> instanceChecks()
{
    return {
        {"removing one instance leaves the other instance's editor served", removingOneInstanceLeavesTheOtherServed},
        {"a click in the editor leaves the host its keyboard but where the musician types or plays",
         aClickLeavesTheHostItsKeys},
    };
}

} // namespace embedding
