// The embedding host's cases about a DAW loading a state into the plug-in while it holds a lock of its own, as
// Ardour 7.3 does when it loads its own preset of a plug-in: the component's state, then the controller's copy of
// it, under a lock that Ardour's restartComponent takes as well. A restart that reaches the host from inside that
// load, on the loading thread, waits on the host's own lock for good. The restart must reach the host once the
// load has returned, with kParamValuesChanged; the parameters must read the loaded values at once, before the host
// runs its message loop; and a plug-in removed right after the load must tell its old handler nothing.
#include "EmbeddingHost.h"

#include <mutex>

using namespace embedding;

namespace {

// The host's component handler, with the lock the host holds across a state load. Called back on the loading
// thread while the load runs, it counts the call where Ardour's would hang; from another thread it waits for the
// lock as Ardour's does.
class LoadLockingHandler final : public HostObject<Vst::IComponentHandler> {
public:
    void load(Plugin& plugin, const std::string& state)
    {
        const std::lock_guard<std::mutex> hold(loadLock);
        loadingThread = std::this_thread::get_id();
        MemoryStream stream;
        stream.bytes = state;
        plugin.component->setState(&stream);
        stream.seek(0, IBStream::kIBSeekSet, nullptr);
        plugin.controller->setComponentState(&stream);
        loadingThread = std::thread::id{};
    }

    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        if (calledInsideTheLoad())
            return kResultOk;
        const std::lock_guard<std::mutex> hold(loadLock);
        if (removed)
            ++afterRemoval;
        else
            restartFlags.push_back(flags);
        return kResultOk;
    }
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return calledBack(); }
    tresult PLUGIN_API performEdit(Vst::ParamID, Vst::ParamValue) override { return calledBack(); }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return calledBack(); }

    bool heardValuesChanged()
    {
        const std::lock_guard<std::mutex> hold(loadLock);
        return std::any_of(restartFlags.begin(), restartFlags.end(),
                           [](int32 flags) { return (flags & Vst::kParamValuesChanged) != 0; });
    }

    std::atomic<int> insideTheLoad{0};
    std::atomic<bool> removed{false};
    std::atomic<int> afterRemoval{0};

private:
    bool calledInsideTheLoad()
    {
        if (loadingThread.load() != std::this_thread::get_id())
            return false;
        ++insideTheLoad;
        return true;
    }
    tresult calledBack()
    {
        calledInsideTheLoad();
        if (removed)
            ++afterRemoval;
        return kResultOk;
    }

    std::mutex loadLock;
    std::atomic<std::thread::id> loadingThread{};
    std::vector<int32> restartFlags;
};

// The values the musician saved in the DAW's preset, and the ones turned since.
struct Setting {
    const char* name;
    double saved;
    double since;
};
const Setting settings[] = {
    {"reverbMix", 0.8, 0.1},
    {"filterCut", 0.3, 0.7},
    {"vectorX", 0.9, 0.2},
};

Vst::ParamID idOf(Plugin& plugin, const char* name)
{
    Vst::ParamID id = Vst::kNoParamId;
    plugin.findParameter(name, id);
    return id;
}

// The DAW's preset: the component's state with the saved values; then the musician turns the knobs on.
std::string savePresetAndTurnOn(Plugin& plugin)
{
    for (const auto& s : settings)
        plugin.setParameter(s.name, s.saved);
    MemoryStream preset;
    plugin.component->getState(&preset);
    for (const auto& s : settings)
        plugin.setParameter(s.name, s.since);
    return preset.bytes;
}

// The parameters as the host reads them from the controller: all back at the preset's values.
bool valuesAreThePresets(Plugin& plugin, const char* when)
{
    bool all = true;
    for (const auto& s : settings) {
        const double value = plugin.controller->getParamNormalized(idOf(plugin, s.name));
        if (std::fabs(value - s.saved) > 1e-3) {
            std::printf("  %s: %s reads %.3f, the preset holds %.3f\n", when, s.name, value, s.saved);
            all = false;
        }
    }
    return all;
}

// The host serves its message loop (with an editor open, the plug-in's messages arrive there) or, without one,
// lets the plug-in's own thread run, until the restart arrives or the time is up.
void waitForRestart(LoadLockingHandler& handler, Host* host)
{
    for (int waited = 0; waited < 15000 && !handler.heardValuesChanged(); waited += 20) {
        if (host != nullptr)
            host->runLoop.runFor(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool report(LoadLockingHandler& handler, bool valuesAtOnce, bool valuesAfter)
{
    const bool heard = handler.heardValuesChanged();
    std::printf("  %d call(s) back on the loading thread while the load ran; kParamValuesChanged %s after it\n",
                handler.insideTheLoad.load(), heard ? "arrived" : "never arrived");
    return handler.insideTheLoad == 0 && heard && valuesAtOnce && valuesAfter;
}

// Ardour's preset selector, in its plug-in window with the editor open (the host's run loop serves it) or from a
// script with no editor (the plug-in's own thread serves its messages).
bool loadsUnderTheHostsLock(Display* display, Plugin& loaded, bool editorOpen)
{
    Plugin plugin;
    plugin.factory = loaded.factory;
    if (!plugin.createInstance())
        return false;
    LoadLockingHandler handler;
    plugin.controller->setComponentHandler(&handler);
    const std::string preset = savePresetAndTurnOn(plugin);

    Host host(display, plugin);
    const bool opened = !editorOpen || host.openEditor();
    handler.load(plugin, preset);
    const bool valuesAtOnce = valuesAreThePresets(plugin, "right after the load");
    waitForRestart(handler, editorOpen ? &host : nullptr);
    const bool valuesAfter = valuesAreThePresets(plugin, "after the restart");
    const bool ok = opened && report(handler, valuesAtOnce, valuesAfter);

    if (editorOpen)
        host.closeEditor();
    plugin.controller->setComponentHandler(nullptr);
    plugin.unload();
    return ok;
}

// A host that removes the plug-in right after the load, before its message loop runs once: the plug-in must not
// call the handler it was given any more, nor outlive its controller. Another instance's editor keeps the host's
// run loop the plug-in's message loop, so that nothing arrives before the removal.
bool removedRightAfterTheLoad(Display* display, Plugin& loaded)
{
    Plugin other, plugin;
    other.factory = plugin.factory = loaded.factory;
    if (!other.createInstance() || !plugin.createInstance())
        return false;
    Host host(display, other);
    const bool opened = host.openEditor();

    LoadLockingHandler handler;
    plugin.controller->setComponentHandler(&handler);
    handler.load(plugin, savePresetAndTurnOn(plugin));
    plugin.unload();
    handler.removed = true;
    host.runLoop.runFor(500);

    std::printf("  %d call(s) back on the loading thread while the load ran; %d after the removal\n",
                handler.insideTheLoad.load(), handler.afterRemoval.load());
    host.closeEditor();
    other.unload();
    return opened && handler.insideTheLoad == 0 && handler.afterRemoval == 0;
}

} // namespace

namespace embedding {

std::vector<HostCheck> stateChecks()
{
    return {
        {"a DAW's preset loads under the DAW's lock without an editor, the restart arriving after it",
         [](Display* d, Plugin& p) { return loadsUnderTheHostsLock(d, p, false); }},
        {"a DAW's preset loads under the DAW's lock with the editor open, the restart arriving after it",
         [](Display* d, Plugin& p) { return loadsUnderTheHostsLock(d, p, true); }},
        {"a plug-in removed right after a preset load tells its old handler nothing", removedRightAfterTheLoad},
    };
}

} // namespace embedding
