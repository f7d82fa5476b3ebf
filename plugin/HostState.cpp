#include "HostState.h"

#include <cmath>
#include <limits>

namespace {

using velmora::dsp::WaveShaper;

// A finite double clamped to a float range in double, so that huge values clamp instead of overflowing the float.
float clampToRange(double v, float minimum, float maximum)
{
    return static_cast<float>(std::fmin(static_cast<double>(maximum), std::fmax(static_cast<double>(minimum), v)));
}

} // namespace

std::unique_ptr<juce::XmlElement> buildHostState(SynthCore& core, float uiScale)
{
    auto xml = std::make_unique<juce::XmlElement>("VELMORA");
    xml->setAttribute("version", 1);
    const auto& store = core.engine->params;
    for (int i = 0; i < velmora::numParams; ++i)
        xml->setAttribute(juce::Identifier(velmora::paramTable[i].identifier), static_cast<double>(store.get(i)));

    auto* shaper = xml->createNewChildElement("SHAPER");
    {
        const std::lock_guard<std::recursive_mutex> lock(core.shaper.mutex);
        shaper->setAttribute("on", core.shaper.on.load() ? 1 : 0);
        const auto settings = core.shaper.getSettings();
        for (int i = 0; i < WaveShaper::settingCount; ++i)
            shaper->setAttribute("s" + juce::String(i), static_cast<double>(settings.values[i]));
    }

    xml->setAttribute("ui_scale", static_cast<double>(uiScale));
    xml->addChildElement(core.learn.toXml().release());
    return xml;
}

bool applyHostState(const juce::XmlElement& state, SynthCore& core, float& uiScale)
{
    if (!state.hasTagName("VELMORA"))
        return false;

    core.loadSound([&state, &store = core.engine->params] {
        const velmora::ParamStore::ScopedWrite write(store);
        for (int i = 0; i < velmora::numParams; ++i) {
            const auto& row = velmora::paramTable[i];
            const double v = state.getDoubleAttribute(row.identifier, static_cast<double>(row.defaultValue));
            // "nan" and "inf" read as numbers; neither may reach the sound.
            if (!std::isfinite(v))
                continue;
            store.set(i, clampToRange(v, row.minimum, row.maximum));
        }
        return true;
    });

    if (const auto* shaperXml = state.getChildByName("SHAPER")) {
        auto& shaper = core.shaper;
        const std::lock_guard<std::recursive_mutex> lock(shaper.mutex);
        shaper.on.store(shaperXml->getIntAttribute("on", 1) != 0);
        for (int i = 0; i < WaveShaper::settingCount; ++i) {
            const auto& row = WaveShaper::settingTable[i];
            const double s = shaperXml->getDoubleAttribute("s" + juce::String(i),
                                                           static_cast<double>(shaper.settings.values[i]));
            if (std::isfinite(s))
                shaper.setValue(i, clampToRange(s, row.minimum, row.maximum));
        }
        core.publishWaves();
    }

    // "nan" and "inf" are no scale. A finite number is narrowed only when a float holds it (narrowing 1e300 is
    // undefined, and wrote "inf" into the next state); beyond that the current scale stays. Any other value is
    // kept as it is: the editor clamps it to its range when it opens.
    const double scale = state.getDoubleAttribute("ui_scale", 0.0);
    if (!std::isfinite(scale))
        uiScale = 0.0f;
    else if (std::fabs(scale) <= static_cast<double>(std::numeric_limits<float>::max()))
        uiScale = static_cast<float>(scale);

    if (const auto* midi = state.getChildByName("MIDI_SETTINGS"))
        core.learn.fromXml(*midi, false);
    return true;
}
