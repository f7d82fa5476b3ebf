#pragma once
// The heaviest sound the engine can be asked for: four oscillators with their filters, CHARACTER with
// growl, DIST, SUB and PUNCH, unison 4, the string machine with its ensemble, drive and every effect.
// The engine benchmark times it and the fingerprint tests pin its output.
#include "Engine.h"

namespace velmora::test {

inline void setHeaviestSound(dsp::Engine& e)
{
    for (int k = 0; k < 4; ++k) {
        e.params.set(osc1FiltType + k, static_cast<float>(1 + k));
        e.params.set(osc1FiltCut + k, 0.6f);
        e.params.set(osc1FiltRes + k, 0.5f);
    }
    e.params.set(bassCharacter, 0.7f);
    e.params.set(bassGrowl, 0.5f);
    e.params.set(bassDist, 0.5f);
    e.params.set(bassSub, 0.5f);
    e.params.set(bassPunch, 1.0f);
    e.params.set(unisonVoices, 4.0f);
    e.params.set(chorusOn, 1.0f);
    e.params.set(delayOn, 1.0f);
    e.params.set(reverbMix, 0.3f);
    e.params.set(eqOn, 1.0f);
    e.params.set(eqMudDb, -3.0f);
    e.params.set(strMix, 0.5f);
    e.params.set(ensembleA, 0.5f);
    e.params.set(drive, 0.3f);
}

} // namespace velmora::test
