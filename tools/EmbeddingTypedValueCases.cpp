// Values typed into the advanced page's value boxes with the X server's own keyboard (XTest), as a musician types
// them, and the values the host then reads from the plug-in: decimal commas, a wave's name as the list shows it, and
// texts no box reads, which leave the value.
#include "EmbeddingHost.h"

#include "Chorus.h"
#include "Engine.h"
#include "Params.h"
#include "WaveBank.h"
#include "filter/VoiceFilter.h"

// After the host's header, for the same reason as Xlib there.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace embedding;

namespace {

constexpr double designWidth = 1180.0;

// The parameter as the host reads it from the controller, in the parameter's own range.
double plainValue(Plugin& plugin, const char* name)
{
    const int row = velmora::findParam(name);
    Vst::ParamID id{};
    if (row < 0 || !plugin.findParameter(name, id))
        return std::nan("");
    const auto& range = velmora::paramTable[row];
    return range.minimum + plugin.controller->getParamNormalized(id) * (range.maximum - range.minimum);
}

struct Typing {
    const char* name;  // the parameter
    double x, y;       // its value box on the advanced page, at the design size
    double before;     // set by the host first, in the parameter's range
    const char* typed; // lower case: the keys as they are, without shift
    std::function<bool(double)> holds;  // what the value must be afterwards; unchanged where empty
};

bool near(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance;
}

bool isWave(double v, const char* family, int number)
{
    const int wave = static_cast<int>(std::lround(v));
    return std::string(velmora::dsp::waveName(wave)) == family && velmora::dsp::waveNumber(wave) == number;
}

const Typing typings[] = {
    {"filterRez", 190, 389, 0.2, "0,75",
     [](double v) { return near(velmora::dsp::filterResonance(static_cast<float>(v)), 0.75, 0.005); }},
    {"chorusDepth", 733, 921, 0.6, "0,2",
     [](double v) { return near(velmora::dsp::chorusDepthAmount(static_cast<float>(v)), 0.2, 0.001); }},
    {"reverbMix", 163, 1001, 0.25, "37,5", [](double v) { return near(v, 0.375, 0.0005); }},
    {"volumeGeneral", 349, 1133, 0.3, "-6,5",
     [](double v) { return near(20.0 * std::log10(velmora::dsp::volumeGain(static_cast<float>(v))), -6.5, 0.05); }},
    {"osc1Wave", 218, 152, 10.0, "saw 13", [](double v) { return isWave(v, "SAW", 13); }},
    {"osc1Wave", 218, 152, 10.0, "pulse 2", [](double v) { return isWave(v, "PULSE", 2); }},
    {"osc1Wave", 218, 152, 10.0, "1e3", {}},
    {"osc1Wave", 218, 152, 10.0, "0x10", {}},
    {"env1L1", 427, 380, 0.5, "abc", {}},
};

void press(Host& host, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(host.display, symbol);
    XTestFakeKeyEvent(host.display, code, True, CurrentTime);
    XTestFakeKeyEvent(host.display, code, False, CurrentTime);
    XFlush(host.display);
    host.runLoop.runFor(30);
}

bool typedValuesReachTheHost(Display* display, Plugin& plugin)
{
    Host host(display, plugin);
    if (!host.openEditor()) {
        std::printf("  the editor did not open\n");
        host.closeEditor();
        return false;
    }
    host.focusEditor();
    XWindowAttributes editor{};
    XGetWindowAttributes(display, host.editorWindow, &editor);
    const double scale = editor.width / designWidth;
    int originX = 0, originY = 0;
    Window child = 0;
    XTranslateCoordinates(display, host.editorWindow, DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
    const auto at = [&](double x, double y) {
        clickAt(host, originX + static_cast<int>(std::lround(x * scale)),
                originY + static_cast<int>(std::lround(y * scale)), 60);
    };
    at(821, 29);  // ADVANCED
    host.runLoop.runFor(300);

    bool ok = true;
    for (const Typing& t : typings) {
        const int row = velmora::findParam(t.name);
        const auto& range = velmora::paramTable[row];
        plugin.setParameter(t.name, (t.before - range.minimum) / (range.maximum - range.minimum));
        host.runLoop.runFor(300);
        const double before = plainValue(plugin, t.name);

        at(t.x, t.y);
        for (const char* c = t.typed; *c != 0; ++c)
            press(host, static_cast<KeySym>(*c));
        press(host, XK_Return);
        // A value meant to arrive is waited for (a busy machine serves the editor late); one that must stay gets the
        // time it would have taken to arrive.
        host.runLoop.runFor(500);
        for (int waited = 0; t.holds && !t.holds(plainValue(plugin, t.name)) && waited < 10000; waited += 50)
            host.runLoop.runFor(50);

        const double after = plainValue(plugin, t.name);
        const bool met = t.holds ? t.holds(after) : after == before;
        std::printf("  %s: %s \"%s\": %.4f to %.4f%s\n", met ? "as meant" : "WRONG", t.name, t.typed, before, after,
                    t.holds ? "" : " (must stay)");
        ok = ok && met;
    }
    host.closeEditor();
    return ok;
}

} // namespace

namespace embedding {

std::vector<HostCheck> typedValueChecks()
{
    return {{"values typed into the value boxes reach the host as the musician meant them", typedValuesReachTheHost}};
}

} // namespace embedding
