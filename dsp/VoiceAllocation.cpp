// Note on/off, POLY with unison, MONO and LEGATO with their note stack: members of the engine.
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

// Truncates after clamping to 1..4, so a setting of 2.9 gives two copies.
int Engine::unisonCount() const
{
    // fmaxf then fminf, so a NaN gives one copy.
    return static_cast<int>(std::fmin(4.0f, std::fmax(1.0f, appliedParams[unisonVoices])));
}

void Engine::setUnison(Voice& v, int copy, int count)
{
    // d spreads the copies evenly over -1..1: with three copies it is -1, 0 and 1, and a single
    // copy gets 0.
    float d = 0.0f;
    if (count >= 2)
        d = 2.0f * static_cast<float>(copy) / static_cast<float>(count - 1) - 1.0f;
    // The outer copies are detuned by the unison detune times 50 cents; a detune of 1 gives ±50
    // cents.
    v.unisonRatio = std::exp2(d * (appliedParams[unisonDetune] * 50.0f) / 1200.0f);
    const float offset = appliedParams[unisonSpread] * 0.5f * d;
    // Without an offset the pipeline stops rewriting panMod: clear what the previous note's spread left.
    if (v.unisonPanOffset != 0.0f && offset == 0.0f)
        v.panner.panMod = 0.0f;
    v.unisonPanOffset = offset;
}

Voice& Engine::findVoice(int key, bool sameKey)
{
    // Only a single-copy note reuses a voice already holding the same key.
    if (sameKey)
        for (Voice& v : voices)
            if (v.active && v.gate > 0.0f && v.key == key)
                return v;
    return findMonoVoice();
}

// The voice choice without the same-key search: free, else oldest released, else oldest.
Voice& Engine::findMonoVoice()
{
    for (Voice& v : voices)
        if (!v.active)
            return v;
    // The oldest released voice is the one with the lowest age among those whose gate is 0 or
    // below.
    Voice* best = nullptr;
    for (Voice& v : voices)
        if (v.gate <= 0.0f && (best == nullptr || v.age < best->age))
            best = &v;
    if (best != nullptr)
        return *best;
    // If every voice is held, the oldest one is stolen.
    best = &voices[0];
    for (Voice& v : voices)
        if (v.age < best->age)
            best = &v;
    return *best;
}

void Engine::startNote(int key)
{
    // keyMode below 0.5 is POLY; from 0.5 up notes go to the mono path, and at 1.5 or more a note
    // retriggers only when no key was held before it.
    if (appliedParams[keyMode] >= 0.5f) {
        startMonoNote(key);
        return;
    }
    const int n = unisonCount();
    // With several unison copies each copy looks for its own voice, and no same-key voice is
    // reused.
    const bool sameKey = n == 1;
    for (int i = 0; i < n; ++i) {
        Voice& v = findVoice(key, sameKey);
        setUnison(v, i, n);
        // A voice that was free gets its character and filter reset; a voice still sounding keeps
        // them, so its sound goes on.
        if (!v.active) {
            v.character.resetForNote();
            v.glideToNote(key, lastVelocity);
            v.filter.resetForNote();
        } else {
            v.glideToNote(key, lastVelocity);
        }
        v.active = true;
        lastVoice = static_cast<int32_t>(&v - voices);
        v.age = ++noteCounter;
    }
}

void Engine::startMonoNote(int key)
{
    const int previousLength = monoStackLength;
    int m = 0;
    // Removes any earlier entry for the key and puts the key on top; the stack holds 16, so with
    // 16 other keys held the new key overwrites entry 15.
    for (int i = 0; i < monoStackLength; ++i)
        if (monoStack[i] != key)
            monoStack[m++] = monoStack[i];
    const int slot = std::min(m, 15);
    monoStack[slot] = key;
    monoStackLength = slot + 1;

    // The mono group counts as sounding only when it has voices and every one of them is still
    // active.
    bool sounding = monoVoiceCount > 0;
    for (int i = 0; i < monoVoiceCount; ++i)
        sounding = sounding && voices[monoVoices[i]].active;
    if (sounding) {
        const bool retrigger = appliedParams[keyMode] < 1.5f || previousLength == 0;
        for (int i = 0; i < monoVoiceCount; ++i) {
            Voice& v = voices[monoVoices[i]];
            v.setNote(key, lastVelocity, retrigger);
            v.age = ++noteCounter;
        }
        monoKey = key;
        return;
    }

    // A new mono group first releases every held voice, including any left over from POLY.
    for (Voice& v : voices)
        if (v.active && v.gate > 0.0f)
            releaseVoice(v);
    const int n = unisonCount();
    monoVoiceCount = 0;
    for (int i = 0; i < n; ++i) {
        Voice& v = findMonoVoice();
        setUnison(v, i, n);
        if (!v.active) {
            v.character.resetForNote();
            v.glideToNote(key, lastVelocity);
            v.snapOscillatorPitch();
            v.filter.resetForNote();
        } else {
            v.glideToNote(key, lastVelocity);
            v.snapOscillatorPitch();
        }
        v.active = true;
        lastVoice = static_cast<int32_t>(&v - voices);
        v.age = ++noteCounter;
        monoVoices[monoVoiceCount++] = lastVoice;
    }
    monoKey = key;
}

void Engine::releaseNote(int key)
{
    if (appliedParams[keyMode] < 0.5f) {
        for (Voice& v : voices)
            if (v.active && v.gate > 0.0f && v.key == key)
                releaseVoice(v);
        return;
    }
    // Releases held voices on this key that aren't in the mono group, such as voices left from
    // POLY.
    auto isMonoVoice = [this](const Voice& v) {
        for (int i = 0; i < monoVoiceCount; ++i)
            if (&voices[monoVoices[i]] == &v)
                return true;
        return false;
    };
    for (Voice& v : voices)
        if (v.active && v.gate > 0.0f && v.key == key && !isMonoVoice(v))
            releaseVoice(v);

    int m = 0;
    for (int i = 0; i < monoStackLength; ++i)
        if (monoStack[i] != key)
            monoStack[m++] = monoStack[i];
    monoStackLength = m;

    // Releasing a key that isn't sounding only removes it from the stack.
    if (key != monoKey)
        return;
    // Only the voices of the sounding mono note (the first monoVoiceCount entries) are touched.
    if (monoStackLength > 0) {
        // Falls back to the most recent key still held, with no retrigger.
        monoKey = monoStack[monoStackLength - 1];
        for (int i = 0; i < monoVoiceCount; ++i)
            voices[monoVoices[i]].setNote(monoKey, lastVelocity, false);
    } else {
        for (int i = 0; i < monoVoiceCount; ++i)
            releaseVoice(voices[monoVoices[i]]);
        monoKey = -1;
    }
}

} // namespace velmora::dsp
