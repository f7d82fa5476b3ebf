#include "character/CharacterStage.h"

#include <cmath>

namespace velmora::dsp {

void CharacterStage::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    // 88 kHz and above the ladder's own aliasing is out of the audible band.
    oversampling = newSampleRate < 88000.0 ? 2 : 1;
    invSampleRate = 1.0 / newSampleRate;
    growlHighPassCoef = std::exp(-40.0 * 3.141592653589793 / (oversampling * newSampleRate));
    smoothCoef = 1.0 - std::exp(-1.0 / (0.01 * newSampleRate));
    punchFadeStep = 1.0 / (0.01 * newSampleRate);
    resetForNote();
}

void CharacterStage::resetForNote()
{
    // The tuning cache survives: a new note on the same cutoff and resonance reuses its coefficients.
    for (int j = 0; j < 4; ++j) {
        ladder.stage[j] = 0.0;
        ladder.conductance[j] = 1.0;
    }
    ladder.feedbackConductance = 1.0;
    ladder.startPending = true;

    punch.clear();
    ampFollower = 0.0;
    distStage.reset();

    prevInput = 0.0;
    growlSource = 0.0;
    growlHighPassIn = 0.0;
    growlHighPassOut = 0.0;

    subPhase = 0.0;
    subCounter = 0;
    smoothSub = settings.sub;

    smoothDist = settings.dist;
    smoothEnvAmount = settings.envAmount;
    smoothCharacter = settings.character;
    smoothGrowl = settings.growl;
    smoothVca = settings.vca;

    // A note never fades the punch in.
    punchFade = settings.punch ? 1.0 : 0.0;
    lastCharacter = settings.character;
    // The value processAfterAmp settles on, so no ramp follows a note start.
    levelComp = growlLevelCompensation(settings.resonance, settings.growl);
}

void CharacterStage::mixLadder(float* voiceSignal)
{
    const float c = static_cast<float>(smoothCharacter);
    const float a = lastCharacter;
    lastCharacter = c;
    if (c <= 0.0f && a <= 0.0f)
        return;

    if (settings.character >= 1.0f && smoothCharacter > 0.9999) {
        // The voice filter did not run this block: the ladder alone is the signal.
        for (int i = 0; i < blockSize; ++i)
            voiceSignal[i] = ladderOut[i];
        return;
    }

    if (c == a) {
        for (int i = 0; i < blockSize; ++i)
            voiceSignal[i] = (1.0f - c) * voiceSignal[i] + c * ladderOut[i];
        return;
    }

    // Ramp from the previous block's end value so block boundaries never step.
    for (int i = 0; i < blockSize; ++i) {
        const float f = (c - a) * static_cast<float>(i + 1) / 32.0f + a;
        voiceSignal[i] = (1.0f - f) * voiceSignal[i] + f * ladderOut[i];
    }
}

} // namespace velmora::dsp
