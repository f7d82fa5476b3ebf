// The editor's controls moved by the X server's own pointer and keyboard (XTest), as a musician moves them, while the
// host's component handler records what it hears. A DAW records in Touch and Latch only between a parameter's
// begin-edit and end-edit, so for every control: each value the host receives lies inside a begin and an end of its
// parameter, every begin has its end, and the last value equals what the plug-in stores. Then the hand on a knob
// whose automation the host plays, block by block on an audio thread of its own, as a DAW's lane does.
#include "EmbeddingGestureCases.h"

#include "Params.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <iomanip>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace embedding {
namespace {

struct Edit {
    enum Kind { begin, perform, end } kind;
    Vst::ParamID id;
    double value;
};

// The host's side of the controller: it keeps every edit in the order it arrived.
class EditRecorder final : public HostObject<Vst::IComponentHandler> {
public:
    tresult PLUGIN_API beginEdit(Vst::ParamID id) override { return add({Edit::begin, id, 0.0}); }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue v) override { return add({Edit::perform, id, v}); }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override { return add({Edit::end, id, 0.0}); }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

    // Whether a gesture has begun and not yet ended, as far as the host has heard.
    bool anyOpen()
    {
        const std::lock_guard<std::mutex> hold(lock);
        std::map<Vst::ParamID, int> open;
        for (const Edit& e : edits)
            open[e.id] += e.kind == Edit::begin ? 1 : e.kind == Edit::end ? -1 : 0;
        return std::any_of(open.begin(), open.end(), [](const auto& entry) { return entry.second > 0; });
    }

    // The last value the host heard for a parameter so far, normalised.
    std::optional<double> lastValue(Vst::ParamID id)
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (auto e = edits.rbegin(); e != edits.rend(); ++e)
            if (e->id == id && e->kind == Edit::perform)
                return e->value;
        return std::nullopt;
    }

    // How many values the host has heard for a parameter so far that lie away from a value (a lane's).
    int valuesAwayFrom(Vst::ParamID id, double value)
    {
        const std::lock_guard<std::mutex> hold(lock);
        return static_cast<int>(std::count_if(edits.begin(), edits.end(), [&](const Edit& e) {
            return e.id == id && e.kind == Edit::perform && std::fabs(e.value - value) > 0.01;
        }));
    }

    std::vector<Edit> take()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return std::exchange(edits, {});
    }

private:
    tresult add(const Edit& e)
    {
        const std::lock_guard<std::mutex> hold(lock);
        edits.push_back(e);
        if (gestures.fetch_add(e.kind == Edit::begin ? 1 : e.kind == Edit::end ? -1 : 0) == 0 && e.kind == Edit::begin)
            begunAt.store(Clock::now().time_since_epoch().count());
        performs.fetch_add(e.kind == Edit::perform ? 1 : 0);
        return kResultOk;
    }
    std::mutex lock;  // without an editor the plug-in reports from a thread of its own
    std::vector<Edit> edits;

public:
    std::atomic<int> gestures{0};  // begun and not yet ended, for the host's audio thread
    std::atomic<int> performs{0};  // values heard so far, for the host's audio thread
    std::atomic<Clock::rep> begunAt{0};  // when the first of them began, as the host's clock read then
};

// The host parameters by name, as the controller lists them.
struct ParameterNames {
    std::map<std::string, Vst::ParamID> ids;
    std::map<Vst::ParamID, std::string> names;

    explicit ParameterNames(Vst::IEditController& controller)
    {
        for (int32 i = 0; i < controller.getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            if (controller.getParameterInfo(i, info) != kResultOk)
                continue;
            std::string title;
            for (const Vst::TChar* c = info.title; *c != 0; ++c)
                title += static_cast<char>(*c);
            ids[title] = info.id;
            names[info.id] = title;
        }
    }

    std::string nameOf(Vst::ParamID id) const
    {
        const auto found = names.find(id);
        return found != names.end() ? found->second : "#" + std::to_string(id);
    }
};

// What the plug-in stores for a parameter, normalised as the host sees it: read from the state the host saves.
std::optional<double> storedNormalised(Plugin& plugin, const std::string& name)
{
    MemoryStream state;
    if (plugin.component->getState(&state) != kResultOk)
        return std::nullopt;
    const std::string key = name + "=\"";
    for (size_t at = state.bytes.find(key); at != std::string::npos; at = state.bytes.find(key, at + 1)) {
        if (at == 0 || (state.bytes[at - 1] != ' ' && state.bytes[at - 1] != '\n' && state.bytes[at - 1] != '\t'))
            continue;
        const int row = velmora::findParam(name.c_str());
        if (row < 0)
            return std::nullopt;
        const auto& info = velmora::paramTable[row];
        const double plain = std::strtod(state.bytes.c_str() + at + key.size(), nullptr);
        return (plain - info.minimum) / (info.maximum - info.minimum);
    }
    return std::nullopt;
}

// The X server's pointer and keyboard on one window, in the coordinates the window's content was designed in.
struct Hand {
    Host& host;
    Window window;
    double scale;

    void moveTo(double x, double y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(host.display, window, DefaultRootWindow(host.display),
                              static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale)),
                              &rootX, &rootY, &child);
        XTestFakeMotionEvent(host.display, -1, rootX, rootY, CurrentTime);
        XFlush(host.display);
        host.runLoop.runFor(15);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(host.display, 1, down ? True : False, CurrentTime);
        XFlush(host.display);
        host.runLoop.runFor(40);
    }
    void drag(double x, double y, double dx, double dy, int steps = 12)
    {
        moveTo(x, y);
        host.runLoop.runFor(60);
        button(true);
        for (int i = 1; i <= steps; ++i)
            moveTo(x + dx * i / steps, y + dy * i / steps);
        button(false);
    }
    void click(double x, double y)
    {
        moveTo(x, y);
        host.runLoop.runFor(60);
        button(true);
        button(false);
    }
    void doubleClick(double x, double y)
    {
        moveTo(x, y);
        host.runLoop.runFor(60);
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(host.display, 1, True, CurrentTime);
            XTestFakeButtonEvent(host.display, 1, False, CurrentTime);
            XFlush(host.display);
            host.runLoop.runFor(60);
        }
    }
    // Clicks, then waits for the window the click opens (a list's pop-up) to be on screen.
    void clickOpening(double x, double y)
    {
        const auto before = mappedTopLevels();
        click(x, y);
        for (int waited = 0; waited < 15000 && mappedTopLevels() <= before; waited += 50)
            host.runLoop.runFor(50);
        host.runLoop.runFor(200);
    }
    size_t mappedTopLevels()
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        size_t mapped = 0;
        if (XQueryTree(host.display, DefaultRootWindow(host.display), &root, &parent, &children, &count) != 0)
            for (unsigned i = 0; i < count; ++i)
                mapped += host.isViewable(children[i]) ? 1 : 0;
        if (children != nullptr)
            XFree(children);
        return mapped;
    }
    void key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(host.display, symbol);
        XTestFakeKeyEvent(host.display, code, True, CurrentTime);
        XTestFakeKeyEvent(host.display, code, False, CurrentTime);
        XFlush(host.display);
        host.runLoop.runFor(30);
    }
    void type(const std::string& text)
    {
        for (const char c : text)
            key(c == '.' ? XK_period : static_cast<KeySym>(c));
        key(XK_Return);
    }
};

// A top-level window the editor opened, found by its title.
Window findWindowTitled(Display* display, const std::string& title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XTextProperty name{};
            if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
                if (title == std::string(reinterpret_cast<const char*>(name.value), name.nitems))
                    found = children[i];
                XFree(name.value);
            }
        }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Closes one of the editor's windows the way a window manager's close button does.
void closeWindow(Display* display, Window window)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
}

enum class Place { simplePage, advancedPage, matrixWindow, powerWindow };

struct WindowButton {
    double x, y;  // on the advanced page
    const char* title;
};

WindowButton windowButton(Place place)
{
    return place == Place::matrixWindow ? WindowButton{81, 69, "Velmora - modulation matrix and VS LFOs"}
                                        : WindowButton{380, 69, "Velmora - oscillator filters and power"};
}

struct Control {
    const char* name;
    Place place;
    std::function<void(Hand&)> move;
    std::vector<const char*> moves;  // parameters the move must have reached the host with
};

// The editor's main component is designed 1180 px wide; the windows are drawn at their own size.
constexpr double designWidth = 1180.0;

// Judges what the host heard for one control. Answers an empty text when it is right; else each kind of fault once,
// with the parameters it struck and how often.
std::string judge(const std::vector<Edit>& edits, const Control& control, const ParameterNames& names, Plugin& plugin,
                  std::string& summary)
{
    std::map<Vst::ParamID, bool> open;
    std::map<Vst::ParamID, double> last;
    std::map<Vst::ParamID, int> begins, values;
    std::map<std::string, std::map<std::string, int>> faults;
    for (const Edit& e : edits) {
        const std::string name = names.nameOf(e.id);
        switch (e.kind) {
        case Edit::begin:
            if (open[e.id])
                ++faults["a second begin-edit before the end"][name];
            open[e.id] = true;
            ++begins[e.id];
            break;
        case Edit::perform:
            if (!open[e.id])
                ++faults["values outside a gesture"][name];
            last[e.id] = e.value;
            ++values[e.id];
            break;
        case Edit::end:
            if (!open[e.id])
                ++faults["an end-edit without its begin"][name];
            open[e.id] = false;
            break;
        }
    }
    for (const auto& [id, isOpen] : open)
        if (isOpen)
            ++faults["no end-edit"][names.nameOf(id)];
    for (const char* name : control.moves)
        if (const auto id = names.ids.find(name); id == names.ids.end() || last.count(id->second) == 0)
            ++faults["never heard"][name];
    for (const auto& [id, value] : last) {
        const auto stored = storedNormalised(plugin, names.nameOf(id));
        if (!stored.has_value() || std::fabs(*stored - value) > 1e-5)
            ++faults["the last value is not the stored one"][names.nameOf(id)];
    }

    std::ostringstream counts;
    int shown = 0;
    for (const auto& [id, n] : values) {
        if (shown++ == 3) {
            counts << " and " << values.size() - 3 << " more";
            break;
        }
        counts << (shown > 1 ? ", " : "") << names.nameOf(id) << " " << begins[id] << "/" << n;
    }
    summary = values.empty() ? "nothing sent" : counts.str() + " (begins/values)";

    std::ostringstream fault;
    for (const auto& [kind, struck] : faults) {
        fault << kind << ":";
        int listed = 0;
        for (const auto& [name, n] : struck) {
            if (listed++ == 4) {
                fault << " and " << struck.size() - 4 << " more";
                break;
            }
            fault << " " << name << (n > 1 ? " x" + std::to_string(n) : "");
        }
        fault << "; ";
    }
    return fault.str();
}

const std::vector<Control>& controls()
{
    // Positions in the main component's design coordinates (1180 x 1250), or in the window's own.
    static const std::vector<Control> table = {
        // The simple page.
        {"REVERB knob, dragged up", Place::simplePage, [](Hand& h) { h.drag(572, 1009, 0, -70); }, {"reverbMix"}},
        {"REVERB knob, clicked without moving", Place::simplePage, [](Hand& h) { h.click(572, 1009); }, {}},
        {"SUSTAIN knob and its partner, dragged down", Place::simplePage, [](Hand& h) { h.drag(702, 462, 0, 60); },
         {"env2L3", "env2L2"}},
        {"vector pad dot, dragged", Place::simplePage, [](Hand& h) { h.drag(132, 175, 40, -30); },
         {"vectorX", "vectorY"}},
        {"MOTION button on the pad, on and off", Place::simplePage,
         [](Hand& h) {
             h.click(162, 119);
             h.host.runLoop.runFor(150);
             h.click(162, 119);
         },
         {"vectorMotionOn"}},
        {"TONE pad, dragged right and up", Place::simplePage, [](Hand& h) { h.drag(190, 840, 50, -40); },
         {"filterCut", "filterRez", "drive", "filterEnvAmount"}},
        {"SPACE pad, dragged right and up", Place::simplePage, [](Hand& h) { h.drag(349, 840, 60, -50); },
         {"reverbMix", "chorusDryWet", "unisonSpread", "voicePan2"}},
        {"MOTION pad, dragged right and up", Place::simplePage, [](Hand& h) { h.drag(190, 1019, 50, -40); },
         {"vectorMotionDepth", "vectorMotionRate", "lfo1Rate"}},
        {"SHAPE pad, dragged right and up", Place::simplePage, [](Hand& h) { h.drag(349, 1019, 50, -40); },
         {"env2T1", "env2T2", "env1T4A"}},
        // After the TONE drag, so that there is something to go back from.
        {"CUTOFF knob, double-clicked back to its default", Place::simplePage,
         [](Hand& h) { h.doubleClick(89, 477); }, {"filterCut"}},
        {"TONE pad, double-clicked back to the preset", Place::simplePage,
         [](Hand& h) { h.doubleClick(190, 840); }, {"filterRez", "drive"}},
        {"filter type button HP", Place::simplePage, [](Hand& h) { h.click(176, 399); }, {"filterType"}},
        {"key mode choice MONO", Place::simplePage, [](Hand& h) { h.click(995, 754); }, {"keyMode"}},
        {"PUNCH button", Place::simplePage, [](Hand& h) { h.click(1125, 754); }, {"bassPunch"}},
        {"OSC 1 wave list, another wave picked", Place::simplePage,
         [](Hand& h) {
             const size_t closed = h.mappedTopLevels();
             h.clickOpening(366, 92);
             // On a busy machine a list may be on screen before it takes clicks: the musician clicks the wave
             // again while the list stays open.
             for (int tries = 0; tries < 3 && h.mappedTopLevels() > closed; ++tries) {
                 h.click(366, 170);
                 for (int waited = 0; waited < 1500 && h.mappedTopLevels() > closed; waited += 50)
                     h.host.runLoop.runFor(50);
             }
             h.host.runLoop.runFor(200);
         },
         {"osc1Wave"}},
        // The advanced page.
        {"CUTOFF slider, dragged", Place::advancedPage, [](Hand& h) { h.drag(92, 345, 45, 0); }, {"filterCut"}},
        {"ENV1 L1, a value typed into its box", Place::advancedPage,
         [](Hand& h) {
             h.click(427, 379);
             h.host.runLoop.runFor(400);
             h.type("0.3");
         },
         {"env1L1"}},
        {"vector pad, dragged", Place::advancedPage, [](Hand& h) { h.drag(163, 710, -50, 40); },
         {"vectorX", "vectorY"}},
        {"VECTOR ENVELOPE ON", Place::advancedPage, [](Hand& h) { h.click(333, 579); }, {"vectorEnvOn"}},
        {"pan cell 5, dragged sideways", Place::advancedPage, [](Hand& h) { h.drag(179, 1078, 8, 0, 6); },
         {"voicePan5"}},
        {"spread L/R", Place::advancedPage, [](Hand& h) { h.click(1083, 1041); }, {"voicePan1", "voicePan2"}},
        // Drags the host cuts short: what the hand began still ends, and what it does next is a gesture again.
        {"CUTOFF slider, the host restoring a state mid-drag", Place::advancedPage,
         [](Hand& h) {
             MemoryStream state;
             h.host.plugin.component->getState(&state);
             h.moveTo(92, 345);
             h.button(true);
             for (int i = 1; i <= 6; ++i)
                 h.moveTo(92 + 5 * i, 345);
             h.host.runLoop.runFor(100);
             state.seek(0, IBStream::kIBSeekSet, nullptr);
             h.host.plugin.component->setState(&state);
             h.host.runLoop.runFor(100);
             for (int i = 1; i <= 6; ++i)
                 h.moveTo(122 - 6 * i, 345);
             h.button(false);
         },
         {"filterCut"}},
        {"CUTOFF slider, the host moving it mid-drag", Place::advancedPage,
         [](Hand& h) {
             h.moveTo(92, 345);
             h.button(true);
             for (int i = 1; i <= 6; ++i)
                 h.moveTo(92 + 5 * i, 345);
             h.host.runLoop.runFor(100);
             h.host.plugin.setParameter("filterCut", 0.9);
             h.host.runLoop.runFor(100);
             for (int i = 1; i <= 6; ++i)
                 h.moveTo(122 - 6 * i, 345);
             h.button(false);
         },
         {"filterCut"}},
        // The windows whose controls are host parameters (in the windows' own coordinates).
        {"MATRIX / LFO window: LFO1 RATE slider", Place::matrixWindow, [](Hand& h) { h.drag(126, 38, 40, 0); },
         {"lfo1Rate"}},
        {"MATRIX / LFO window: LFO1 to OSC1 bit", Place::matrixWindow, [](Hand& h) { h.click(337, 150); },
         {"matrixMask1"}},
        {"MATRIX / LFO window: line 3 amount", Place::matrixWindow, [](Hand& h) { h.drag(117, 263, 30, 0); },
         {"matrixAmount3"}},
        {"OSC FILTERS / POWER window: OSC 2 RESONANCE", Place::powerWindow, [](Hand& h) { h.drag(487, 255, 0, -50); },
         {"osc2FiltRes"}},
        {"OSC FILTERS / POWER window: DRIVE", Place::powerWindow, [](Hand& h) { h.drag(95, 718, 0, -50); },
         {"drive"}},
    };
    return table;
}


// ---- The hand over automation that the host plays.

// One parameter's automation in one block: a single point at the block's start.
class LanePoint final : public HostObject<Vst::IParamValueQueue> {
public:
    Vst::ParamID id = 0;
    Vst::ParamValue value = 0.0;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& v) override
    {
        if (index != 0)
            return kResultFalse;
        sampleOffset = 0;
        v = value;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
};

class LaneChanges final : public HostObject<Vst::IParameterChanges> {
public:
    LanePoint point;
    bool sending = false;

    int32 PLUGIN_API getParameterCount() override { return sending ? 1 : 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return sending && index == 0 ? &point : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }
};

// What the DAW's lane does once the plug-in has said begin-edit: Play plays on; Touch stops playing a moment later
// (a DAW switches the lane to recording within a few blocks) and plays again after end-edit.
enum class LaneMode { play, touch };

// A ramp upwards sends its next point every block. A flat lane sends its value once, and then, while it plays, only
// to answer a value the plug-in sent (as Ardour does: the lane puts its own value back in its next block).
enum class LaneShape { ramp, flat };
constexpr double flatLane = 0.2;

// The host's audio thread: blocks at 48 kHz in real time, each carrying what the lane sends.
class LanePlayer {
public:
    LanePlayer(Plugin& p, EditRecorder& r, Vst::ParamID id, int block, LaneMode m, LaneShape sh)
        : plugin(p), recorder(r), blockSize(block), mode(m), shape(sh)
    {
        changes.point.id = id;
    }
    ~LanePlayer() { stop(); }

    bool start()
    {
        if (plugin.component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk
            || processor == nullptr)
            return false;
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 1024, sampleRate};
        if (processor->setupProcessing(setup) != kResultOk)
            return false;
        plugin.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
        plugin.component->setActive(true);
        processor->setProcessing(true);
        running.store(true);
        thread = std::thread([this] { play(); });
        return true;
    }

    void stop()
    {
        if (!thread.joinable())
            return;
        running.store(false);
        thread.join();
        processor->setProcessing(false);
        plugin.component->setActive(false);
        processor->release();
        processor = nullptr;
    }

    double lastSent() const { return sent.load(); }

private:
    void play()
    {
        std::vector<float> left(static_cast<size_t>(blockSize)), right(static_cast<size_t>(blockSize));
        float* channels[2] = {left.data(), right.data()};
        Vst::AudioBusBuffers out{};
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputParameterChanges = &changes;

        const auto start = Clock::now();
        const auto blockTime = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(blockSize / sampleRate));
        int performsAnswered = -1;
        for (auto next = start; running.load();) {
            const auto now = Clock::now();
            // The DAW switches to recording 20 ms after it heard the begin-edit, by its own clock: an audio thread
            // that runs late on a busy machine does not stretch that.
            const bool recording = mode == LaneMode::touch && recorder.gestures.load() > 0
                                   && now - Clock::time_point(Clock::duration(recorder.begunAt.load()))
                                          > std::chrono::milliseconds(20);
            if (shape == LaneShape::ramp) {
                changes.sending = !recording;
                changes.point.value = std::min(0.9, 0.1 + 0.25 * std::chrono::duration<double>(now - start).count());
            } else {
                const int performs = recorder.performs.load();
                changes.sending = !recording && performs != performsAnswered;
                performsAnswered = performs;
                changes.point.value = flatLane;
            }
            if (changes.sending)
                sent.store(changes.point.value);
            processor->process(data);
            // The audio device's clock drives the DAW's audio thread: a cycle missed on a busy machine is lost (an
            // xrun), not made up in a burst of back-to-back blocks that would starve the editor's thread.
            next += blockTime;
            if (next <= Clock::now())
                next = Clock::now() + blockTime;
            std::this_thread::sleep_until(next);
        }
    }

    static constexpr double sampleRate = 48000.0;
    Plugin& plugin;
    EditRecorder& recorder;
    const int blockSize;
    const LaneMode mode;
    const LaneShape shape;
    Vst::IAudioProcessor* processor = nullptr;
    LaneChanges changes;
    std::atomic<bool> running{false};
    std::atomic<double> sent{0.0};
    std::thread thread;
};

// What the hand does after the press: nothing; a drag up 72 px; or one move up 30 px.
enum class HandMoves { none, drag, once };

struct LaneCase {
    int blockSize;
    LaneMode mode;
    HandMoves moves;  // then held still
    LaneShape shape = LaneShape::ramp;
};

// REVERB pressed while its lane plays, held, and let go. The host must hear begin-edit before any value of the hand,
// at the press, also from a hand that never moves: one begin, the hand's values, one end. Where the host records
// (Touch), the plug-in must then hold the hand's value, the one the host last heard; in Play the lane goes on. Over a
// flat lane in Play the hand holds still for 2 s after its move: the host answers each of the hand's values with its
// lane, and must hear the hand's value with the move and at most once more, not again and again.
std::string runLaneCase(const LaneCase& c, Hand& hand, EditRecorder& recorder, const ParameterNames& names,
                        Plugin& plugin, std::string& summary)
{
    const Vst::ParamID id = names.ids.at("reverbMix");
    recorder.take();
    LanePlayer lane(plugin, recorder, id, c.blockSize, c.mode, c.shape);
    if (!lane.start())
        return "the host could not start processing";
    hand.host.runLoop.runFor(300);  // the lane plays before the hand comes
    constexpr double x = 572, y = 1009;
    hand.moveTo(x, y);
    hand.host.runLoop.runFor(60);
    hand.button(true);
    if (c.moves == HandMoves::drag)
        for (int i = 1; i <= 12; ++i)
            hand.moveTo(x, y - 6 * i);
    if (c.moves == HandMoves::once) {
        hand.host.runLoop.runFor(100);
        hand.moveTo(x, y - 30);
    }
    // Held still: long past the DAW's switch and the plug-in's next reports.
    hand.host.runLoop.runFor(c.shape == LaneShape::flat ? 2000 : 500);
    const int handsValuesHeard = recorder.valuesAwayFrom(id, flatLane);
    const auto heardWhileHeld = recorder.lastValue(id);
    const auto storedWhileHeld = storedNormalised(plugin, "reverbMix");
    const double laneWhileHeld = lane.lastSent();
    hand.button(false);
    hand.host.runLoop.runFor(250);
    for (int waited = 0; waited < 15000 && recorder.anyOpen(); waited += 50)
        hand.host.runLoop.runFor(50);
    lane.stop();

    int begins = 0, values = 0, ends = 0;
    bool open = false;
    std::map<std::string, int> faults;
    for (const Edit& e : recorder.take()) {
        if (e.id != id) {
            ++faults["edits of another parameter (" + names.nameOf(e.id) + ")"];
            continue;
        }
        if (e.kind == Edit::begin) {
            if (open)
                ++faults["a second begin-edit before the end"];
            open = true;
            ++begins;
        } else if (e.kind == Edit::perform) {
            if (!open)
                ++faults[begins == 0 ? "a value before begin-edit" : "a value outside the gesture"];
            ++values;
        } else {
            if (!open)
                ++faults["an end-edit without its begin"];
            open = false;
            ++ends;
        }
    }
    if (begins != 1 || ends != 1)
        ++faults["not one begin-edit and one end-edit"];
    if (values == 0)
        ++faults["the hand's value never heard"];
    std::ostringstream held;
    held << std::fixed << std::setprecision(3);
    const auto show = [&held](const std::optional<double>& v) {
        if (v.has_value())
            held << *v;
        else
            held << "none";
    };
    held << "held: heard ";
    show(heardWhileHeld);
    held << ", stored ";
    show(storedWhileHeld);
    held << ", lane " << laneWhileHeld;
    if (c.mode == LaneMode::touch
        && (!heardWhileHeld || !storedWhileHeld || std::fabs(*heardWhileHeld - *storedWhileHeld) > 1e-5))
        ++faults["the plug-in does not hold the hand's value while the host records"];
    if (c.mode == LaneMode::play && (!storedWhileHeld || std::fabs(*storedWhileHeld - laneWhileHeld) > 0.02))
        ++faults["the lane does not play on in Play"];
    if (c.shape == LaneShape::flat) {
        held << "; the hand's values heard " << handsValuesHeard;
        if (c.moves == HandMoves::once && handsValuesHeard == 0)
            ++faults["the hand's move never heard"];
        if (c.mode == LaneMode::play && handsValuesHeard > 2)
            ++faults["the still hand's value sent again and again against the lane"];
    }

    summary = std::to_string(begins) + "/" + std::to_string(values) + "/" + std::to_string(ends)
              + " (begins/values/ends); " + held.str();
    std::ostringstream fault;
    for (const auto& [kind, n] : faults)
        fault << kind << (n > 1 ? " x" + std::to_string(n) : "") << "; ";
    return fault.str();
}

const std::vector<LaneCase>& laneCases()
{
    using enum HandMoves;
    static const std::vector<LaneCase> table = {
        {32, LaneMode::play, none},    {32, LaneMode::play, drag},    {32, LaneMode::touch, none},
        {32, LaneMode::touch, drag},   {64, LaneMode::play, none},    {64, LaneMode::play, drag},
        {64, LaneMode::touch, none},   {64, LaneMode::touch, drag},   {1024, LaneMode::play, none},
        {1024, LaneMode::play, drag},  {1024, LaneMode::touch, none}, {1024, LaneMode::touch, drag},
        {64, LaneMode::play, once, LaneShape::flat},    {1024, LaneMode::play, once, LaneShape::flat},
        {64, LaneMode::touch, once, LaneShape::flat},   {1024, LaneMode::touch, once, LaneShape::flat},
    };
    return table;
}

} // namespace

Tally runGestureCases(Display* display, Plugin& plugin)
{
    Tally tally;
    EditRecorder recorder;
    plugin.controller->setComponentHandler(&recorder);
    const ParameterNames names(*plugin.controller);

    Host host(display, plugin);
    if (!host.openEditor()) {
        std::printf("FAIL: gestures: the editor did not open\n");
        host.closeEditor();
        plugin.controller->setComponentHandler(nullptr);
        ++tally.failed;
        return tally;
    }
    host.focusEditor();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, host.editorWindow, &attributes);
    Hand editorHand{host, host.editorWindow, attributes.width / designWidth};

    // First, on the simple page the editor opens with: the hand over a lane the host plays.
    for (const LaneCase& c : laneCases()) {
        std::string summary;
        const std::string fault = runLaneCase(c, editorHand, recorder, names, plugin, summary);
        const char* moves = c.moves == HandMoves::drag   ? "dragged, then held"
                            : c.moves == HandMoves::once ? "moved once, then held still"
                                                         : "pressed and held still";
        std::printf("%s: gestures: REVERB %s over a %s lane in %s, blocks of %d: %s%s%s\n",
                    fault.empty() ? "PASS" : "FAIL", moves, c.shape == LaneShape::flat ? "flat" : "rising",
                    c.mode == LaneMode::play ? "Play" : "Touch", c.blockSize, summary.c_str(), fault.empty() ? "" : "; ",
                    fault.c_str());
        ++(fault.empty() ? tally.passed : tally.failed);
    }

    Place shown = Place::simplePage;
    Window window = 0;  // the editor's window that is open, if any (they are modal)
    std::optional<Hand> windowHand;
    for (const Control& control : controls()) {
        if (control.place != shown) {
            if (window != 0) {
                closeWindow(display, window);
                host.runLoop.runFor(300);
                window = 0;
            }
            if (shown == Place::simplePage) {
                editorHand.click(821, 29);  // ADVANCED
                host.runLoop.runFor(300);
            }
            shown = control.place;
            if (control.place == Place::matrixWindow || control.place == Place::powerWindow) {
                const WindowButton button = windowButton(control.place);
                editorHand.click(button.x, button.y);
                for (int waited = 0; waited < 15000 && window == 0; waited += 50) {
                    host.runLoop.runFor(50);
                    window = findWindowTitled(display, button.title);
                }
                for (int waited = 0; waited < 15000 && window != 0 && !host.isViewable(window); waited += 50)
                    host.runLoop.runFor(50);
                host.runLoop.runFor(300);
                windowHand.emplace(Hand{host, window, 1.0});
            }
        }
        Hand& hand = window != 0 ? *windowHand : editorHand;
        recorder.take();
        if (control.place != Place::simplePage && control.place != Place::advancedPage && window == 0) {
            std::printf("FAIL: gestures: %s: the window did not open\n", control.name);
            ++tally.failed;
            continue;
        }
        control.move(hand);
        // Past the plug-in's next reports; on a busy machine the release may still be on its way (it is waited for),
        // and a gesture still open at the deadline is a fault all the same.
        host.runLoop.runFor(250);
        for (int waited = 0; waited < 15000 && recorder.anyOpen(); waited += 50)
            host.runLoop.runFor(50);
        std::string summary;
        const std::string fault = judge(recorder.take(), control, names, plugin, summary);
        std::printf("%s: gestures: %s: %s%s%s\n", fault.empty() ? "PASS" : "FAIL", control.name, summary.c_str(),
                    fault.empty() ? "" : "; ", fault.c_str());
        ++(fault.empty() ? tally.passed : tally.failed);
    }
    if (window != 0) {
        closeWindow(display, window);
        host.runLoop.runFor(300);
    }

    // The host closes the editor while the hand still drags: what the drag began ends with the editor.
    recorder.take();
    const Control closing{"CUTOFF slider, the editor closed mid-drag", Place::advancedPage, {}, {"filterCut"}};
    editorHand.moveTo(92, 345);
    editorHand.button(true);
    for (int i = 1; i <= 6; ++i)
        editorHand.moveTo(92 + 6 * i, 345);
    host.closeEditor();
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (int waited = 0; waited < 15000 && recorder.anyOpen(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string summary;
    const std::string fault = judge(recorder.take(), closing, names, plugin, summary);
    std::printf("%s: gestures: %s: %s%s%s\n", fault.empty() ? "PASS" : "FAIL", closing.name, summary.c_str(),
                fault.empty() ? "" : "; ", fault.c_str());
    ++(fault.empty() ? tally.passed : tally.failed);

    plugin.controller->setComponentHandler(nullptr);
    return tally;
}

} // namespace embedding
