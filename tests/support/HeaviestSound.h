#pragma once
// The heaviest sound the engine can be asked for: four oscillators with their filters, CHARACTER with
// growl, DIST, SUB and PUNCH, unison 4, the string machine with its ensemble, drive and every effect.
// The engine benchmark times it, the fingerprint tests pin its output and the test host's bench plays it
// through the plug-in.
#include "Engine.h"

namespace velmora::test {

// Calls set(parameter, value) for every parameter the sound moves from its default.
template <typename Set>
void forEachHeaviestSetting(Set&& set)
{
    for (int k = 0; k < 4; ++k) {
        set(osc1FiltType + k, static_cast<float>(1 + k));
        set(osc1FiltCut + k, 0.6f);
        set(osc1FiltRes + k, 0.5f);
    }
    set(bassCharacter, 0.7f);
    set(bassGrowl, 0.5f);
    set(bassDist, 0.5f);
    set(bassSub, 0.5f);
    set(bassPunch, 1.0f);
    set(unisonVoices, 4.0f);
    set(chorusOn, 1.0f);
    set(delayOn, 1.0f);
    set(reverbMix, 0.3f);
    set(eqOn, 1.0f);
    set(eqMudDb, -3.0f);
    set(strMix, 0.5f);
    set(ensembleA, 0.5f);
    set(drive, 0.3f);
}

inline void setHeaviestSound(dsp::Engine& e)
{
    forEachHeaviestSetting([&e](int p, float value) { e.params.set(p, value); });
}

} // namespace velmora::test
