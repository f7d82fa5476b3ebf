// The embedding host's cases about what the editor shares with the rest of the process and with the host: removing
// one instance leaves another instance's editor served by the host's run loop, and a click in the editor leaves the
// host its keyboard, except where the musician types or plays.
#include "EmbeddingHost.h"

// After the host's header, for the same reason as Xlib there.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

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
    Vst::ParamID id{};
    return plugin.findParameter(name, id) ? static_cast<float>(plugin.controller->getParamNormalized(id)) : -1.0f;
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

// After a click on a knob, a pad or a button the host keeps the keyboard and its shortcuts; a menu holds the keys
// while it is open, until a click beside it, and the host has them back then; the on-screen keyboard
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
        clickAt(host, originX + static_cast<int>(c.x * scale), originY + static_cast<int>(c.y * scale), 120);
        const Window focus = inputFocus(display);
        bool met = false;
        if (c.editorTakesKeys) {
            met = isWithin(display, host.editorWindow, focus);
            const bool played = met && c.plays != NoSymbol && keyPlaysANote(host, c.plays);
            std::printf("  %s: the keyboard %s%s\n", c.what, met ? "went to the editor" : "stayed away from the editor",
                        c.plays == NoSymbol ? "" : (played ? ", and a key played a note" : ", but no key played"));
            met = met && (c.plays == NoSymbol || played);
        } else if (c.menuOpen) {
            // The open menu holds the keys (a key would act on it); the X focus stays the host's for afterwards.
            met = focus == keyWindow;
            std::printf("  %s: the host %s the X focus while the menu is open\n", c.what, met ? "kept" : "lost");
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


// ---- Where the musician types, the keys arrive; afterwards they go back to the host.

// The host's side of the keyboard as a GTK host keeps it: the key window beside the editor, and a top-level that
// answers the window manager's WM_TAKE_FOCUS by putting the keys on that key window.
struct HostKeys {
    Host& host;
    Window keyWindow = 0;
    Atom protocols = 0, takeFocus = 0;
    int originX = 0, originY = 0;
    double scale = 1.0;
    std::function<void()> atEnd;  // what a case set up beside the editor goes at the case's end
    Window keysReturnTo = 0;      // the host's window the keys go back to, when not this one's key window

    explicit HostKeys(Host& h) : host(h)
    {
        keyWindow = makeHostKeyWindow(h.display, h.topLevel);
        protocols = XInternAtom(h.display, "WM_PROTOCOLS", False);
        takeFocus = XInternAtom(h.display, "WM_TAKE_FOCUS", False);
        Atom listed[] = {XInternAtom(h.display, "WM_DELETE_WINDOW", False), takeFocus};
        XSetWMProtocols(h.display, h.topLevel, listed, 2);
        // The host gave the editor the keys once and took them back, as when the musician moves between windows.
        h.focusEditor();
        XSetInputFocus(h.display, keyWindow, RevertToParent, CurrentTime);
        XSync(h.display, False);
        h.runLoop.runFor(300);

        XWindowAttributes editor{};
        XGetWindowAttributes(h.display, h.editorWindow, &editor);
        scale = editor.width / 1180.0;
        Window child = 0;
        XTranslateCoordinates(h.display, h.editorWindow, DefaultRootWindow(h.display), 0, 0, &originX, &originY, &child);
    }

    // A point of the simple page at its design size of 1180 x 1250.
    void clickAt(double x, double y)
    {
        embedding::clickAt(host, originX + static_cast<int>(x * scale), originY + static_cast<int>(y * scale), 120);
    }

    // The host's toolkit answers what reached its top-level, as GDK does: WM_TAKE_FOCUS puts the keys on its window.
    void serve()
    {
        host.runLoop.runFor(300);
        XEvent e{};
        while (XCheckTypedWindowEvent(host.display, host.topLevel, ClientMessage, &e))
            if (e.xclient.message_type == protocols && static_cast<Atom>(e.xclient.data.l[0]) == takeFocus)
                XSetInputFocus(host.display, keyWindow, RevertToParent, static_cast<Time>(e.xclient.data.l[1]));
        XSync(host.display, False);
    }

    // The keys are the host's again: its key window has the X focus, and space arrives there.
    bool hostHasKeys()
    {
        serve();
        const Window expected = keysReturnTo != 0 ? keysReturnTo : keyWindow;
        return inputFocus(host.display) == expected && keyReachesHost(host, expected);
    }

    // Serves the editor until the condition holds or the deadline passes (a busy machine serves it late).
    bool serveUntil(const std::function<bool()>& condition, int deadlineMs = 15000)
    {
        for (int waited = 0; !condition(); waited += 50) {
            if (waited >= deadlineMs)
                return false;
            host.runLoop.runFor(50);
        }
        return true;
    }

    void waitForMenu(bool open)
    {
        serveUntil([this, open] { return (openMenus(host.display) > 0) == open; });
        host.runLoop.runFor(200);
    }

    // On a busy machine a list may open late; only when none opened at all does the musician click once more.
    void openMenuAt(double x, double y)
    {
        clickAt(x, y);
        waitForMenu(true);
        if (openMenus(host.display) == 0) {
            clickAt(x, y);
            waitForMenu(true);
        }
    }
};

// The whole state the plug-in would save, as a host asks for it.
std::string savedState(Plugin& plugin)
{
    MemoryStream state;
    plugin.component->getState(&state);
    return state.bytes;
}

// Puts a state back the way a host loads a project: into the component, then into the controller.
void restoreState(Plugin& plugin, const std::string& bytes)
{
    MemoryStream state;
    state.bytes = bytes;
    plugin.component->setState(&state);
    state.seek(0, IBStream::kIBSeekSet, nullptr);
    plugin.controller->setComponentState(&state);
}

constexpr double volumeBoxX = 348, volumeBoxY = 1132;
constexpr double keyboardX = 670, keyboardY = 1225;

// A value box takes the typing whatever was clicked before it, and after Return the keys are the host's again,
// on the host's window that had them (also when the box was the first click into the plug-in's window: the window
// manager then left the X focus on the host's top-level, where every key would reach the editor under the pointer;
// and when the other instance's on-screen keyboard had them: then on the window that one took them from).
bool aValueBoxTakesTheTypingAndHandsTheKeysBack(Display* display, Plugin& plugin)
{
    struct Before {
        const char* what;
        std::function<void(HostKeys&)> act;
    };
    const Before befores[] = {
        {"the first click into the plug-in's window",
         [](HostKeys& k) {
             XSetInputFocus(k.host.display, k.host.topLevel, RevertToParent, CurrentTime);
             XSync(k.host.display, False);
         }},
        {"after a click on the on-screen keyboard", [](HostKeys& k) { k.clickAt(keyboardX, keyboardY); }},
        {"after the other instance's on-screen keyboard",
         [&plugin](HostKeys& k) {
             auto other = std::make_shared<Plugin>();
             other->factory = plugin.factory;
             if (!other->createInstance())
                 return;
             auto otherHost = std::make_shared<Host>(k.host.display, *other, k.host.runLoop);
             k.atEnd = [other, otherHost] {
                 otherHost->closeEditor();
                 other->unload();
             };
             if (!otherHost->openEditor())
                 return;
             // Beside this one, its keyboard in sight and this editor's value box too.
             XMoveWindow(k.host.display, otherHost->topLevel, 760, 40);
             XSync(k.host.display, False);
             k.host.runLoop.runFor(300);
             HostKeys otherKeys(*otherHost);
             otherKeys.clickAt(keyboardX, keyboardY);
             keyPlaysANote(*otherHost, XK_a);
             // The other editor took the keys from its own window of the host's: there they go back.
             k.keysReturnTo = otherKeys.keyWindow;
         }},
        {"after the on-screen keyboard played, then the host took its keys back",
         [](HostKeys& k) {
             k.clickAt(keyboardX, keyboardY);
             keyPlaysANote(k.host, XK_a);
             XSetInputFocus(k.host.display, k.keyWindow, RevertToParent, CurrentTime);
             XSync(k.host.display, False);
             k.host.runLoop.runFor(300);
         }},
    };

    bool ok = true;
    for (const auto& before : befores) {
        Host host(display, plugin);
        if (!host.openEditor()) {
            std::printf("  %s: the editor did not open\n", before.what);
            host.closeEditor();
            return false;
        }
        HostKeys keys(host);
        plugin.setParameter("volumeGeneral", 0.8);
        host.runLoop.runFor(200);
        before.act(keys);

        const float volumeBefore = parameterValue(plugin, "volumeGeneral");
        keys.clickAt(volumeBoxX, volumeBoxY);
        host.runLoop.runFor(300);
        for (const KeySym key : {XK_minus, XK_2, XK_4, XK_Return})
            pressKey(host, key);
        host.runLoop.runFor(500);
        const float volumeAfter = parameterValue(plugin, "volumeGeneral");
        const bool typed = volumeAfter >= 0.0f && std::abs(volumeAfter - volumeBefore) > 1e-4f;
        const bool handedBack = keys.hostHasKeys();
        std::printf("  %s: typing -24 into the VOLUME box %s it (%.3f to %.3f); after Return the host %s the keys\n",
                    before.what, typed ? "set" : "did not set", volumeBefore, volumeAfter,
                    handedBack ? "has" : "does not have");
        ok = ok && typed && handedBack;
        if (keys.atEnd)
            keys.atEnd();
        host.closeEditor();
    }
    return ok;
}

// A menu the editor opens takes the arrows, Return and Escape while it is open, and a click outside it (on another
// of the host's windows too) closes it; then the keys are the host's again.
bool aMenuTakesItsKeysAndClosesOnAClickOutside(Display* display, Plugin& plugin)
{
    constexpr double presetBoxX = 278, presetBoxY = 29, waveListX = 366, waveListY = 92;
    struct MenuCase {
        const char* what;
        double x, y;
        std::function<void(HostKeys&)> act;
        bool chooses;  // the state changes: an entry was chosen
    };
    const MenuCase menuCases[] = {
        {"the preset menu, Down Down Return", presetBoxX, presetBoxY,
         [](HostKeys& k) {
             for (const KeySym key : {XK_Down, XK_Down, XK_Return})
                 pressKey(k.host, key);
         },
         true},
        {"the OSC 1 wave list, Down Down Return", waveListX, waveListY,
         [](HostKeys& k) {
             for (const KeySym key : {XK_Down, XK_Down, XK_Return})
                 pressKey(k.host, key);
         },
         true},
        {"the preset menu, Escape", presetBoxX, presetBoxY, [](HostKeys& k) { pressKey(k.host, XK_Escape); }, false},
        {"the preset menu, a click on another window of the host's", presetBoxX, presetBoxY,
         [](HostKeys& k) {
             const int screen = DefaultScreen(k.host.display);
             const Window mixer = XCreateSimpleWindow(k.host.display, RootWindow(k.host.display, screen),
                                                      DisplayWidth(k.host.display, screen) - 300, 100, 260, 300, 0,
                                                      0, 0);
             XMapWindow(k.host.display, mixer);
             XSync(k.host.display, False);
             k.host.runLoop.runFor(200);
             clickAt(k.host, DisplayWidth(k.host.display, screen) - 170, 250, 120);
             XDestroyWindow(k.host.display, mixer);
             XSync(k.host.display, False);
         },
         false},
    };

    bool ok = true;
    for (const auto& c : menuCases) {
        Host host(display, plugin);
        if (!host.openEditor()) {
            std::printf("  %s: the editor did not open\n", c.what);
            host.closeEditor();
            return false;
        }
        HostKeys keys(host);
        const std::string stateBefore = savedState(plugin);
        keys.openMenuAt(c.x, c.y);
        const bool opened = openMenus(display) > 0;
        host.runLoop.runFor(300);
        c.act(keys);
        // What the keys choose reaches the state through the menu's result and the box's change message, both
        // posted: a choice is waited for until it arrives (or the deadline passes).
        if (c.chooses)
            keys.serveUntil([&] { return savedState(plugin) != stateBefore; });
        keys.waitForMenu(false);
        const bool closed = openMenus(display) == 0;
        const bool chose = savedState(plugin) != stateBefore;
        const bool handedBack = keys.hostHasKeys();
        std::printf("  %s: the menu %s, %s, %s; then the host %s the keys\n", c.what, opened ? "opened" : "did not open",
                    closed ? "closed" : "stayed open", chose ? "an entry was chosen" : "nothing was chosen",
                    handedBack ? "has" : "does not have");
        ok = ok && opened && closed && chose == c.chooses && handedBack;
        host.closeEditor();
        restoreState(plugin, stateBefore);  // the sound the cases after these expect
    }
    return ok;
}

// Whether another client (the DAW, the desktop) can take the pointer and the keyboard now: a grab made and let go
// on a connection of its own.
bool anotherClientCanGrab(Display* other)
{
    const Window root = DefaultRootWindow(other);
    const int pointer = XGrabPointer(other, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                     CurrentTime);
    const int keyboard = XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (pointer == GrabSuccess)
        XUngrabPointer(other, CurrentTime);
    if (keyboard == GrabSuccess)
        XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return pointer == GrabSuccess && keyboard == GrabSuccess;
}

// The preset menu is open, holding the pointer and the keyboard; then the host takes the plug-in's window away, in
// each way hosts do it, with the editor holding the keyboard or not. Within a second the menu is gone and another
// client's grab of the pointer and the keyboard succeeds.
bool aMenuGoesWithItsWindow(Display* display, Plugin& plugin)
{
    constexpr double presetBoxX = 278, presetBoxY = 29;
    struct Way {
        const char* what;
        std::function<void(Host&)> takeAway;
    };
    const Way ways[] = {
        {"the host unmaps its plug-in window (a DAW closing it)",
         [](Host& h) { XUnmapWindow(h.display, h.topLevel); }},
        {"the host unmaps the plug-in's window", [](Host& h) { XUnmapWindow(h.display, h.editorWindow); }},
        {"the host reparents the plug-in's window into a hidden one of its own",
         [](Host& h) {
             const Window hidden = XCreateSimpleWindow(h.display, h.topLevel, 0, 0, 64, 64, 0, 0, 0);
             XReparentWindow(h.display, h.editorWindow, hidden, 0, 0);
         }},
        {"the host destroys its plug-in window", [](Host& h) { h.destroyTopLevel(); }},
        {"the host removes the view", [](Host& h) { h.closeEditor(); }},
    };

    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr)
        return false;
    bool ok = true;
    for (const bool editorHasKeys : {false, true}) {
        for (const auto& way : ways) {
            Host host(display, plugin);
            if (!host.openEditor()) {
                std::printf("  %s: the editor did not open\n", way.what);
                host.closeEditor();
                XCloseDisplay(other);
                return false;
            }
            HostKeys keys(host);
            if (editorHasKeys)
                host.focusEditor();
            keys.openMenuAt(presetBoxX, presetBoxY);
            const bool opened = openMenus(display) > 0 && !anotherClientCanGrab(other);

            way.takeAway(host);
            XSync(display, False);
            const auto start = Clock::now();
            const bool released = keys.serveUntil(
                [&] { return openMenus(display) == 0 && anotherClientCanGrab(other); }, 1000);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            std::printf("  %s, the editor %s the keyboard: the menu %s; %s\n", way.what,
                        editorHasKeys ? "holding" : "not holding", opened ? "opened holding the grab" : "did not open",
                        released ? ("gone and another client's grab succeeds after " + std::to_string(ms) + " ms").c_str()
                                 : "still there or the grab still held after 1 s");
            ok = ok && opened && released;
            host.closeEditor();
        }
    }
    XCloseDisplay(other);
    return ok;
}

// SAVE... opens with its name field holding the keys: a name typed at once, then Return, saves the preset.
bool saveDialogTakesTheNameAtOnce(Display* display, Plugin& plugin)
{
    char folder[] = "/tmp/velmora-embedding-home-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return false;
    const char* home = std::getenv("HOME");
    const std::string homeBefore = home != nullptr ? home : "";
    setenv("HOME", folder, 1);

    Host host(display, plugin);
    bool saved = false, opened = false;
    if (host.openEditor()) {
        HostKeys keys(host);
        const int before = openMenus(display);
        const auto topLevels = [display] {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            int mapped = 0;
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
                for (unsigned i = 0; i < count; ++i) {
                    XWindowAttributes attributes{};
                    mapped += XGetWindowAttributes(display, children[i], &attributes) != 0
                                      && attributes.map_state == IsViewable && !attributes.override_redirect
                                  ? 1
                                  : 0;
                }
            if (children != nullptr)
                XFree(children);
            return mapped;
        };
        const int windowsBefore = topLevels();
        keys.clickAt(409, 29);
        for (int waited = 0; waited < 15000 && topLevels() <= windowsBefore; waited += 50)
            host.runLoop.runFor(50);
        host.runLoop.runFor(300);
        opened = topLevels() > windowsBefore && openMenus(display) == before;
        for (const KeySym key : {XK_t, XK_y, XK_p, XK_e, XK_d, XK_Return})
            pressKey(host, key);
        host.runLoop.runFor(800);
        const std::string presets = std::string(folder) + "/.config/Velmora/Presets";
        const std::string list = "ls '" + presets + "' 2>/dev/null | grep -q typed";
        saved = std::system(list.c_str()) == 0;
        if (!saved && topLevels() > windowsBefore)
            pressKey(host, XK_Escape);  // the dialog still open: the musician gives up
        host.runLoop.runFor(200);
    }
    host.closeEditor();
    std::printf("  SAVE... %s; a name typed at once and Return %s the preset\n", opened ? "opened" : "did not open",
                saved ? "saved" : "did not save");

    setenv("HOME", homeBefore.c_str(), 1);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return opened && saved;
}

} // namespace

namespace embedding {

std::vector<HostCheck> instanceChecks()
{
    return {
        {"removing one instance leaves the other instance's editor served", removingOneInstanceLeavesTheOtherServed},
        {"a click in the editor leaves the host its keyboard but where the musician types or plays",
         aClickLeavesTheHostItsKeys},
        {"a value box takes the typing whatever was clicked before, and hands the keys back",
         aValueBoxTakesTheTypingAndHandsTheKeysBack},
        {"a menu takes its keys, closes on a click outside, and hands the keys back",
         aMenuTakesItsKeysAndClosesOnAClickOutside},
        {"a menu goes, and lets the pointer and the keyboard go, when the host takes its window away",
         aMenuGoesWithItsWindow},
        {"SAVE... takes a name typed at once", saveDialogTakesTheNameAtOnce},
    };
}

} // namespace embedding
