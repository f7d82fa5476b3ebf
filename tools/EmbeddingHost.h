// The embedding host's parts: the plug-in loaded the way a VST3 host loads it, the host's run loop and frame, and the
// host's X windows with the editor in them. The cases that drive them live beside the host's main.
#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

// Xlib after the interfaces: its macros (None, Bool, Status) would otherwise rename their members.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <poll.h>

namespace embedding {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

// ---- The host's X error handler: what reaches it would have ended a GTK host.

inline std::atomic<int> errorsReachingHost{0};

inline int failOnXError(Display* display, XErrorEvent* e)
{
    char text[128] = {};
    XGetErrorText(display, e->error_code, text, sizeof text);
    std::fprintf(stderr, "  X error reached the host: %s (error %d, request %d, resource 0x%lx)\n", text,
                 e->error_code, e->request_code, e->resourceid);
    errorsReachingHost.fetch_add(1);
    return 0;
}

// A desktop's window manager has made these before any plug-in starts; a bare X server has not, and the framework
// would then name atom 0 in its window properties. Making them first keeps this host a desktop's.
inline void internDesktopAtoms(Display* display)
{
    static const char* const names[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
        "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
        "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
        "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE",
        "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_CLOSE",
        "_NET_WM_ACTION_FULLSCREEN", "_XEMBED", "_XEMBED_INFO",
    };
    for (const char* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
}

// ---- A host object that speaks one interface and lives as long as the host does, so it counts no references.

template <class Interface>
class HostObject : public Interface {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Interface::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// ---- The host's run loop: the editor's descriptors and timers, served on the host's (this) thread.

class RunLoop final : public HostObject<Linux::IRunLoop> {
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back({handler, fd});
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        std::erase_if(handlers, [handler](const Handler& h) { return h.handler == handler; });
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        timers.push_back({handler, std::chrono::milliseconds(std::max<Linux::TimerInterval>(ms, 1)), Clock::now()});
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        std::erase_if(timers, [handler](const Timer& t) { return t.handler == handler; });
        return kResultTrue;
    }

    // Serves the editor until the time is up.
    void runFor(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            auto wake = end;
            for (const auto& t : timers)
                wake = std::min(wake, t.next);
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back({h.fd, POLLIN, 0});
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
            poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, waitMs)));

            // A callback may register or unregister: work on copies.
            const auto ready = handlers;
            for (size_t i = 0; i < fds.size() && i < ready.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    ready[i].handler->onFDIsSet(ready[i].fd);
            const auto due = timers;
            for (const auto& t : due)
                if (t.next <= Clock::now()) {
                    for (auto& live : timers)
                        if (live.handler == t.handler)
                            live.next = Clock::now() + live.interval;
                    t.handler->onTimer();
                }
        }
    }

    bool empty() const { return handlers.empty() && timers.empty(); }

private:
    struct Handler {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

// The host's frame around a view: it offers the run loop and follows the editor's own size requests.
class PlugFrame final : public IPlugFrame {
public:
    PlugFrame(Display* d, RunLoop& loop) : display(d), runLoop(loop) {}

    Window parent = 0;

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        if (parent != 0)
            XResizeWindow(display, parent, static_cast<unsigned>(newSize->getWidth()),
                          static_cast<unsigned>(newSize->getHeight()));
        return view->onSize(newSize);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = this;
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            *obj = &runLoop;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Display* display;
    RunLoop& runLoop;
};

// ---- The plug-in, loaded and connected the way a VST3 host does.

struct Plugin {
    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;

    bool load(const std::string& bundle)
    {
        const std::string so = bundle + "/Contents/x86_64-linux/Velmora.so";
        library = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", so.c_str(), dlerror());
            return false;
        }
        using Entry = bool (*)(void*);
        using GetFactory = IPluginFactory* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(library, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory>(dlsym(library, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || !entry(library) || (factory = getFactory()) == nullptr)
            return false;
        return createInstance();
    }

    // An instance from the factory, connected; a host makes one per track from the one factory (set it first).
    bool createInstance()
    {
        for (int32 i = 0; i < factory->countClasses(); ++i) {
            PClassInfo info{};
            if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
        }
        if (component == nullptr || component->initialize(nullptr) != kResultOk)
            return false;
        TUID controllerId{};
        if (component->getControllerClassId(controllerId) != kResultOk
            || factory->createInstance(controllerId, Vst::IEditController::iid,
                                       reinterpret_cast<void**>(&controller)) != kResultOk
            || controller->initialize(nullptr) != kResultOk)
            return false;
        component->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return false;
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
        return true;
    }

    // A parameter found by its title, as a host's parameter list shows it.
    bool findParameter(const char* name, Vst::ParamID& id) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != kResultOk)
                continue;
            std::string title;
            for (const Vst::TChar* c = info.title; *c != 0; ++c)
                title += static_cast<char>(*c);
            if (title == name) {
                id = info.id;
                return true;
            }
        }
        return false;
    }

    // The host's own controls: a parameter found by its name, set as automation sets it.
    bool setParameter(const char* name, double normalised)
    {
        Vst::ParamID id{};
        return findParameter(name, id) && controller->setParamNormalized(id, normalised) == kResultOk;
    }

    void unload()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr) {
            componentPoint->disconnect(controllerPoint);
            controllerPoint->disconnect(componentPoint);
        }
        for (FUnknown* p : std::initializer_list<FUnknown*>{componentPoint, controllerPoint})
            if (p != nullptr)
                p->release();
        if (controller != nullptr) {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr) {
            component->terminate();
            component->release();
        }
        if (library != nullptr)
            if (auto exit = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit")))
                exit();
        // The module stays loaded: the framework's threads may still be winding down.
    }
};

// Where the host keeps a plug-in state it asks for, as a project holds it.
class MemoryStream final : public HostObject<IBStream> {
public:
    std::string bytes;

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = std::min<size_t>(static_cast<size_t>(std::max(0, numBytes)), bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        bytes.replace(position, std::min<size_t>(bytes.size() - position, static_cast<size_t>(numBytes)),
                      static_cast<const char*>(buffer), static_cast<size_t>(numBytes));
        position += static_cast<size_t>(numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64>(position)
                                                                        : static_cast<int64>(bytes.size());
        position = static_cast<size_t>(std::clamp<int64>(base + pos, 0, static_cast<int64>(bytes.size())));
        if (result != nullptr)
            *result = static_cast<int64>(position);
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos != nullptr)
            *pos = static_cast<int64>(position);
        return kResultOk;
    }

private:
    size_t position = 0;
};

// ---- The host's windows and the editor in them.

constexpr long xembedFocusIn = 4;
constexpr long xembedFocusOut = 5;

class Host {
public:
    Host(Display* d, Plugin& p) : Host(d, p, ownRunLoop) {}
    // A host serves every view from its one run loop.
    Host(Display* d, Plugin& p, RunLoop& loop) : display(d), plugin(p), runLoop(loop), frame(d, loop) {}

    // A top-level window with the frame the editor is embedded in, like a DAW's plug-in window.
    bool openEditor()
    {
        const int screen = DefaultScreen(display);
        topLevel = XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, 1200, 1000, 0, 0, 0);
        frame.parent = XCreateSimpleWindow(display, topLevel, 0, 0, 1180, 1000, 0, 0, 0);
        XMapWindow(display, frame.parent);
        XMapWindow(display, topLevel);
        XSync(display, False);

        view = plugin.controller->createView(Vst::ViewType::kEditor);
        if (view == nullptr || view->setFrame(&frame) != kResultOk
            || view->attached(reinterpret_cast<void*>(frame.parent), kPlatformTypeX11EmbedWindowID) != kResultOk)
            return false;
        runLoop.runFor(600);
        editorWindow = firstChildOf(frame.parent);
        return editorWindow != 0 && !runLoop.empty();
    }

    // Clicks leave the editor focused, and the host tells it so the XEMBED way as well.
    void focusEditor()
    {
        // Only a viewable window takes the focus; on a busy machine the editor may still be on its way.
        for (int waited = 0; waited < 15000 && !isViewable(editorWindow); waited += 20)
            runLoop.runFor(20);
        XSetInputFocus(display, editorWindow, RevertToParent, CurrentTime);
        sendXEmbed(xembedFocusIn);
        XSync(display, False);
        runLoop.runFor(200);
    }

    void sendXEmbed(long message)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = editorWindow;
        e.xclient.message_type = XInternAtom(display, "_XEMBED", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = message;
        XSendEvent(display, editorWindow, False, NoEventMask, &e);
    }

    // The order a host should keep: the view leaves its parent, then the parent goes.
    void closeEditor()
    {
        if (view != nullptr) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
            view = nullptr;
        }
        destroyTopLevel();
        runLoop.runFor(100);
    }

    void destroyTopLevel()
    {
        if (topLevel != 0)
            XDestroyWindow(display, topLevel);
        topLevel = 0;
        frame.parent = 0;
        XSync(display, False);
    }

    bool isViewable(Window w)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    Window firstChildOf(Window w)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window first = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count) != 0 && count > 0)
            first = children[0];
        if (children != nullptr)
            XFree(children);
        return first;
    }

    Display* display;
    Plugin& plugin;
    RunLoop ownRunLoop;
    RunLoop& runLoop;
    PlugFrame frame;
    IPlugView* view = nullptr;
    Window topLevel = 0;
    Window editorWindow = 0;
};

// A real click at a point of the screen: the pointer goes there, the button is held for holdMs, and the host serves
// its run loop until what the click set off has been drawn.
inline void clickAt(Host& host, int x, int y, int holdMs)
{
    XTestFakeMotionEvent(host.display, DefaultScreen(host.display), x, y, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(100);
    XTestFakeButtonEvent(host.display, 1, True, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(holdMs);
    XTestFakeButtonEvent(host.display, 1, False, CurrentTime);
    XSync(host.display, False);
    host.runLoop.runFor(400);
}

// Cases that check more than the host's error handler: each says whether the host met what it must.
struct HostCheck {
    const char* name;
    std::function<bool(Display*, Plugin&)> run;
};

// Several instances, and the host's keyboard beside the editor (EmbeddingInstanceCases.cpp).
std::vector<HostCheck> instanceChecks();
// Values typed into the editor's boxes, as the host then reads them (EmbeddingTypedValueCases.cpp).
std::vector<HostCheck> typedValueChecks();

// A DAW's own preset loaded under the DAW's lock (EmbeddingStateCases.cpp).
std::vector<HostCheck> stateChecks();

// Another of the host's windows, its widgets nested deep: the framework walks up from the focused one, one
// round trip per level, so the walk lasts long enough for the host's destruction to land inside it every time.
inline Window makeNestedWindow(Display* display, int depth, Window& innermost)
{
    const int screen = DefaultScreen(display);
    const Window outer = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 64, 0, 0, 0);
    Window w = outer;
    for (int i = 0; i < depth; ++i) {
        w = XCreateSimpleWindow(display, w, 0, 0, 32, 32, 0, 0, 0);
        XMapWindow(display, w);
    }
    XMapWindow(display, outer);
    XSync(display, False);
    innermost = w;
    return outer;
}

} // namespace embedding
