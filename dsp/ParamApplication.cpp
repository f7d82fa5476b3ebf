// The per-sub-block parameter application and the modulation matrix: members of the engine.
#include "Engine.h"

#include "character/Punch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::dsp {

// Takes the change marks, copies the marked values (or all of them when full or scanAllParams is
// set) and accepts the copy only if no whole-set write overlapped it. It then compares the copy
// with appliedParams and pushes each changed group to the voices and effects. With full, every
// value counts as changed and the smoothed state jumps to its targets.
void Engine::applyParams(bool full)
{
    // Only marked values can differ from the last accepted copy: with nothing marked there is nothing to do.
    // Scanning every value instead gives the same result, and stays as the check of the marks.
    const bool scanAll = full || scanAllParams;
    // This first relaxed read only decides the early exit; the marks are actually taken by the
    // exchange further down.
    uint64_t marks[ParamStore::markWords];
    bool anyMarked = false;
    for (int w = 0; w < ParamStore::markWords; ++w) {
        marks[w] = params.changeMarks[w].load(std::memory_order_relaxed);
        anyMarked = anyMarked || marks[w] != 0;
    }
    if (!scanAll && !anyMarked)
        return;

    // The reader's side of the whole-set protocol: no guard held at either end, and the version did not move.
    // The marks are taken before the copy: a write landing during it marks its value again for the next one.
    const int32_t writersBefore = params.writers.load(std::memory_order_acquire);
    // A value of -1 records that a guard was already held at the start, so a partial copy will be
    // rejected whatever the version does.
    const int32_t startVersion = writersBefore > 0 ? -1 : params.version.load(std::memory_order_acquire);
    for (int w = 0; w < ParamStore::markWords; ++w)
        marks[w] = params.changeMarks[w].exchange(0, std::memory_order_acq_rel);
    // In the marked path only the marked entries are filled; the others stay unset but are never
    // read, because the later steps read appliedParams.
    float copy[numParams];
    if (scanAll) {
        for (int i = 0; i < numParams; ++i)
            copy[i] = params.values[i].load(std::memory_order_relaxed);
    } else {
        for (int w = 0; w < ParamStore::markWords; ++w)
            for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
                // Each pass takes the lowest set bit and the update clears it; for example, w = 1
                // with bits 0b1010 gives i = 65 and then i = 67.
                const int i = w * 64 + __builtin_ctzll(bits);
                copy[i] = params.values[i].load(std::memory_order_relaxed);
            }
    }
    // Keeps the relaxed value loads ordered before the second reads of writers and version.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A full application skips the consistency check and applies whatever it read.
    if (!full) {
        // Rejects the copy if a guard was held at the start or the end, or if a whole-set write
        // completed in between and bumped the version.
        if (startVersion == -1 || params.writers.load(std::memory_order_acquire) != 0
            || params.version.load(std::memory_order_acquire) != startVersion) {
            // Nothing is lost: the values stay marked for the next sub-block.
            for (int w = 0; w < ParamStore::markWords; ++w)
                if (marks[w] != 0)
                    params.changeMarks[w].fetch_or(marks[w], std::memory_order_acq_rel);
            return;
        }
    }

    bool changed[numParams];
    bool any = false;
    if (scanAll) {
        for (int i = 0; i < numParams; ++i) {
            // Written as a negated equality so that a NaN on either side counts as changed, while
            // +0 and -0 compare equal and do not.
            changed[i] = full || !(copy[i] == appliedParams[i]);
            any = any || changed[i];
            appliedParams[i] = copy[i];
        }
    } else {
        // The marked path sets only the marked entries, so every other entry must start false.
        std::memset(changed, 0, sizeof changed);
        for (int w = 0; w < ParamStore::markWords; ++w)
            for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
                const int i = w * 64 + __builtin_ctzll(bits);
                // A marked value that was rewritten with the same number does not count as
                // changed.
                changed[i] = !(copy[i] == appliedParams[i]);
                any = any || changed[i];
                appliedParams[i] = copy[i];
            }
    }
    // Nothing differs from the last accepted copy, so no voice or effect is touched.
    if (!any)
        return;
    // When snapping, smoothed targets are set directly instead of being approached; this happens
    // on a full application or while subBlockRendered is still false.
    const bool snap = full || !subBlockRendered;
    const float* a = appliedParams;
    // The range is inclusive and relies on the enum order; for example, anyChanged(vectorEnvOn,
    // vectorRepeat) covers indices 14 to 31.
    auto anyChanged = [&](int first, int last) {
        for (int i = first; i <= last; ++i)
            if (changed[i])
                return true;
        return false;
    };

    // 1. Oscillators.
    for (int k = 0; k < 4; ++k) {
        // Each oscillator group holds four consecutive rows, so k selects the row within every
        // group.
        if (!(changed[osc1Wave + k] || changed[osc1Coarse + k] || changed[osc1Fine + k]))
            continue;
        OscillatorSettings s;
        s.wave = static_cast<int32_t>(a[osc1Wave + k]);
        s.coarse = (a[osc1Coarse + k] + 0.5f) / 48.0f;
        // The fine value is clamped to 0..1, so the ratio runs from 1 up to 1.059463095, which is
        // 2^(1/12).
        s.fineRatio = 1.0f + 0.059463095f * std::min(1.0f, std::max(0.0f, a[osc1Fine + k]));
        const float baseHz = oscillatorBaseHz(s);
        for (Voice& v : voices)
            v.setOscillator(k, s, baseHz);
    }

    // 2-3. Vector envelope and joystick.
    if (anyChanged(vectorEnvOn, vectorRepeat)) {
        // The five times are converted once and shared by all voices; vectorT1 + p runs from
        // vectorT1 to vectorT4A.
        float timesMs[5];
        for (int p = 0; p < 5; ++p)
            timesMs[p] = vectorTimeMs(a[vectorT1 + p]);
        for (Voice& v : voices) {
            VectorEnvelope& e = v.vectorEnvelope;
            for (int p = 0; p < 5; ++p) {
                // Point rows alternate X and Y, so point p sits at vectorPX0 + 2p and vectorPY0 +
                // 2p.
                e.pointX[p] = a[vectorPX0 + 2 * p];
                e.pointY[p] = a[vectorPY0 + 2 * p];
                e.timesMs[p] = timesMs[p];
            }
            // The cast truncates toward zero, so a stored 2.9 gives mode 2.
            e.loopMode = static_cast<int32_t>(a[vectorLoopMode]);
            e.repeat = static_cast<int32_t>(a[vectorRepeat]);
            e.enabled = a[vectorEnvOn] > 0.5f;
        }
    }
    if (full || changed[vectorX] || changed[vectorY])
        for (Voice& v : voices) {
            v.vectorEnvelope.joystickX = a[vectorX];
            v.vectorEnvelope.joystickY = a[vectorY];
        }

    // 4-6. Voice filter.
    if (changed[filterCut]) {
        // The cutoff is converted to hertz once, and the same value goes to every voice.
        const float hz = filterCutoffHz(a[filterCut]);
        for (Voice& v : voices) v.filter.setCutoff(hz);
    }
    if (changed[filterRez]) {
        const float r = filterResonance(a[filterRez]);
        for (Voice& v : voices) v.filter.setResonance(r);
    }
    if (changed[filterType])
        for (Voice& v : voices) v.filter.setType(static_cast<int32_t>(a[filterType]), snap);

    // 7-8. Envelope depths.
    auto setDepth = [snap](Envelope& e, float value) {
        // The target is always replaced, and the offset and scale are reset to neutral; the
        // current depth itself jumps only when snapping.
        e.depthTarget = value;
        e.depthOffset = 0.0f;
        e.depthScale = 1.0f;
        if (snap)
            e.depth = value;
    };
    if (changed[filterEnvAmount])
        for (Voice& v : voices) setDepth(v.env1, a[filterEnvAmount]);
    if (changed[vcaVolume])
        for (Voice& v : voices) setDepth(v.env2, a[vcaVolume]);

    // 9. Envelope levels, times, loop modes and repeats. Every voice whose envelope then holds the same shape as
    // one already rated takes its rates instead of working them out again.
    auto applyEnvelope = [&](Envelope Voice::*member, int firstLevel, int levelCount, int firstTime, int loop, int rep) {
        // The m < levelCount test matters for ENV2: env2L0 + 4 is env2T1, so without it a time row
        // would be read as a level.
        bool shaped = false;
        for (int m = 0; m < 5; ++m)
            shaped = shaped || (m < levelCount && changed[firstLevel + m]) || changed[firstTime + m];
        if (!shaped && !changed[loop] && !changed[rep])
            return;
        // Only changed times are filled in; the zero entries are never stored, because storeTime
        // is called for changed slots only.
        float timesMs[5] = {};
        for (int m = 0; m < 5; ++m)
            if (changed[firstTime + m])
                timesMs[m] = envelopeTimeMs(a[firstTime + m]);
        const Envelope* rated = nullptr;
        for (Voice& v : voices) {
            Envelope& e = v.*member;
            if (shaped) {
                for (int m = 0; m < 5; ++m) {
                    if (m < levelCount && changed[firstLevel + m])
                        e.storeLevel(m, a[firstLevel + m]);
                    if (changed[firstTime + m])
                        e.storeTime(m + 1, timesMs[m]);
                }
                // Each voice is compared only with the most recent voice that computed its own
                // rates, not with every rated voice.
                if (rated != nullptr && e.sameShapeAs(*rated)) {
                    e.copyRatesFrom(*rated);
                } else {
                    e.updateRates();
                    rated = &e;
                }
            }
            if (changed[loop])
                e.loopMode = static_cast<int32_t>(a[loop]) & 7;
            if (changed[rep])
                e.repeat = static_cast<int32_t>(a[rep]) & 7;
        }
    };
    // ENV1 has five levels (L0 to L4), while ENV2 below has four (L0 to L3).
    applyEnvelope(&Voice::env1, env1L0, 5, env1T1, env1LoopMode, env1Repeat);
    applyEnvelope(&Voice::env2, env2L0, 4, env2T1, env2LoopMode, env2Repeat);

    // 10-11. Master EQ.
    if (anyChanged(eqOn, eqOutDb)) {
        // Every EQ field lies within eqOn..eqOutDb, so the whole target is rebuilt when any of
        // them changes.
        EqSettings s;
        s.on = a[eqOn] > 0.5f;
        s.hpfHz = a[eqHpfHz];
        s.hpfSteep = a[eqHpfSteep] > 0.5f;
        s.subDb = a[eqSub];
        s.db40 = a[eq40];
        s.db160 = a[eq160];
        s.db650 = a[eq650];
        s.db2k5 = a[eq2k5];
        s.mudHz = a[eqMudHz];
        s.mudQ = a[eqMudQ];
        s.mudDb = a[eqMudDb];
        s.airFreq = static_cast<int32_t>(a[eqAirFreq]);
        s.airDb = a[eqAirDb];
        s.outDb = a[eqOutDb];
        masterEq.target = s;
    }
    // This is set on every snapping pass, even when the EQ rows did not change.
    if (snap)
        masterEq.snapNext = true;

    // 12. Oscillator filters.
    for (int k = 0; k < 4; ++k) {
        if (!(changed[osc1FiltType + k] || changed[osc1FiltCut + k] || changed[osc1FiltRes + k]
              || changed[osc1FiltEnv + k] || changed[osc1FiltKey + k]))
            continue;
        // The curve is exponential: 0 gives 20 Hz, 0.5 gives about 632 Hz and 1 gives 20000 Hz.
        const float cutoffHz = 20.0f * std::pow(1000.0f, a[osc1FiltCut + k]);
        for (Voice& v : voices) {
            OscFilter& f = v.oscFilters[k];
            f.cutoffHz = cutoffHz;
            f.resonance = a[osc1FiltRes + k];
            f.envelopeAmount = a[osc1FiltEnv + k] * 60.0f;
            f.keyFollow = a[osc1FiltKey + k];
            f.type = static_cast<int32_t>(a[osc1FiltType + k]);
        }
    }

    // 13. Drive.
    if (changed[drive])
        for (Voice& v : voices) v.drive = a[drive];

    // 14. CHARACTER settings.
    if (full || anyChanged(bassCharacter, bassDist) || changed[filterCut] || changed[filterRez]
        || changed[filterEnvAmount] || changed[vcaVolume] || changed[env2L3] || changed[env2T1]
        || changed[env2T2] || changed[env2T4])
        applyCharacterSettings();

    // 15. Key-mode switch releases the gated mono voices and starts with an empty stack.
    if (changed[keyMode]) {
        // Every held mono voice is released before the stack is emptied, so no note stays gated
        // without a stack entry.
        for (int i = 0; i < monoVoiceCount; ++i) {
            Voice& v = voices[monoVoices[i]];
            if (v.gate > 0.0f)
                releaseVoice(v);
        }
        monoStackLength = 0;
        monoVoiceCount = 0;
        monoKey = -1;
    }

    // 16. String machine.
    if (full || anyChanged(strMix, ensembleA))
        applyStringMachine(snap);

    // 17. Glide.
    if (changed[keyMode] || changed[glide])
        applyGlide();

    // 18. Reverb.
    if (anyChanged(reverbMix, reverbShimmer))
    {
        // All six reverb targets are rewritten together whenever any row in the range changes.
        reverb.mixTarget = a[reverbMix];
        reverb.sizeTarget = a[reverbSize];
        reverb.decayTarget = a[reverbDecay];
        reverb.toneTarget = a[reverbTone];
        reverb.predelayTarget = a[reverbPredelay];
        reverb.shimmerTarget = a[reverbShimmer];
    }

    // 19. Chorus switch.
    if (snap) {
        reverb.snapMix = true;
        // The velmora:: qualifier picks the Param row, because the member chorusOn hides the enum
        // name here.
        chorusOn = a[velmora::chorusOn] >= 0.5f;
        chorusFade = chorusOn ? 1.0f : 0.0f;
    } else {
        // Outside a snap only the switch flips, and chorusFade is left where it is.
        chorusOn = a[velmora::chorusOn] >= 0.5f;
    }

    // 20. Chorus settings.
    if (anyChanged(chorusType, chorusDryWet))
        chorus.setParameters(a[chorusRate], a[chorusDepth], a[chorusDryWet], a[chorusType]);

    // 21. Delay switch.
    {
        const bool on = a[velmora::delayOn] >= 0.5f;
        if (snap) {
            chorus.snapGains = true;
            // The delay lines are cleared only when snapping and the switch state actually flips.
            if (on != delayOn) {
                delayLeft.clear();
                delayRight.clear();
            }
            delayOn = on;
            delayFade = on ? 1.0f : 0.0f;
        } else {
            delayOn = on;
        }
    }

    // 22-25. Delay lines.
    if (changed[delayFeedbackL]) delayLeft.setFeedback(a[delayFeedbackL]);
    if (changed[delayFeedbackR]) delayRight.setFeedback(a[delayFeedbackR]);
    if (changed[delayDryWet]) {
        delayLeft.wetTarget = a[delayDryWet];
        delayRight.wetTarget = a[delayDryWet];
    }
    if (changed[delaySync] || changed[delayTimeL] || changed[delayTimeR]) {
        const bool sync = a[delaySync] >= 0.5f;
        // Sync and both time rows are read together, so a change to any one of the three
        // recomputes both sides.
        delayLeft.setTimeMs(delayTimeMs(a[delayTimeL], sync, 120.0));
        delayRight.setTimeMs(delayTimeMs(a[delayTimeR], sync, 120.0));
    }
    if (snap) {
        // On a snap both lines jump to their set time; otherwise jumpToTime is not called.
        delayLeft.jumpToTime();
        delayRight.jumpToTime();
    }

    // 26. LFOs.
    if (changed[lfo1Rate]) lfo1.setRate(a[lfo1Rate]);
    if (changed[lfo2Rate]) lfo2.setRate(a[lfo2Rate]);
    if (changed[lfo1Wave]) lfo1.setWave(a[lfo1Wave]);
    if (changed[lfo2Wave]) lfo2.setWave(a[lfo2Wave]);
    if (changed[lfo1Sync]) lfo1.setSync(a[lfo1Sync] >= 0.5f);
    if (changed[lfo2Sync]) lfo2.setSync(a[lfo2Sync] >= 0.5f);

    // 27. Matrix.
    if (full || anyChanged(matrixMask1, matrixAmount8)) {
        // Every coefficient is rebuilt from all mask and amount rows, not just the changed ones.
        applyMatrix();
        lfo1.amplitude = std::min(1.0f, std::max(0.0f, a[matrixAmount1]));
        lfo2.amplitude = std::min(1.0f, std::max(0.0f, a[matrixAmount2]));
    }

    // 28. Voice pans belong to the voice slots; a full application also snaps them.
    for (int i = 0; i < maxVoices; ++i)
        if (changed[voicePan1 + i]) {
            voices[i].panner.basePan = a[voicePan1 + i];
            // Only a full application moves the smoothed pan; a plain snap leaves it to follow
            // basePan.
            if (full)
                voices[i].panner.smoothedPan = a[voicePan1 + i];
        }
}

// Gathers the bass rows together with the filter, VCA and ENV2 rows into one CharacterSettings and
// copies it to every voice, so a change to any of these rows rebuilds the whole set.
void Engine::applyCharacterSettings()
{
    const float* a = appliedParams;
    CharacterSettings s;
    s.character = a[bassCharacter];
    s.growl = a[bassGrowl];
    s.sub = a[bassSub];
    s.dist = a[bassDist];
    s.subOctave = static_cast<int32_t>(a[bassSubOctave]);
    s.punch = a[bassPunch] > 0.5f;
    s.resonance = a[filterRez];
    s.cutoffHz = filterCutoffHz(a[filterCut]);
    s.envAmount = a[filterEnvAmount];
    s.vca = a[vcaVolume];
    // The punch envelope follows ENV2, its times found on the measured curves.
    const double attack = 0.9 * static_cast<double>(envelopeTimeMs(a[env2T1])) / 1000.0;
    // The ENV2 decay time is divided by three; for example, 300 ms gives 0.1 s.
    const double decay = static_cast<double>(envelopeTimeMs(a[env2T2])) / 1000.0 / 3.0;
    const double release = static_cast<double>(envelopeTimeMs(a[env2T4])) / 1000.0;
    // Negative times are clamped to zero before the table lookup.
    s.punchAttack = punchAttackTimes().settingFor(std::max(attack, 0.0));
    s.punchDecay = punchDecayTimes().settingFor(std::max(decay, 0.0));
    // Sustain is clamped to the range 0..1.
    s.punchSustain = a[env2L3] < 0.0f ? 0.0 : std::min(1.0, static_cast<double>(a[env2L3]));
    s.punchRelease = punchReleaseTimes(40).settingFor(std::max(release, 0.0));
    for (Voice& v : voices)
        v.character.settings = s;
}

// Applies the string rows to the shared machine, then resets each voice's string state if the
// machine was just switched on, and hands the machine's state to every voice.
void Engine::applyStringMachine(bool snap)
{
    const float* a = appliedParams;
    // Answers true when the machine has just been switched on: the voices' string state starts clean.
    const bool switchedOn = strings.setParameters(a[strMix], a[strRegister], a[strTone], a[strEnsemble],
                                                  a[strAttack], a[strRelease], a[ensembleA], snap);
    for (Voice& v : voices) {
        if (switchedOn)
            v.strings.reset();
        v.stringsOn = strings.stringsActive;
        strings.handTo(v.strings);
    }
}

void Engine::applyGlide()
{
    float coefficient = 1.0f;
    const float g = appliedParams[glide];
    const float t = (g + g) * g;
    if (appliedParams[keyMode] >= 0.5f && !(t < 1e-4f))
        coefficient = 1.0f - std::exp(-32.0f / (static_cast<float>(sampleRate) * t));
    for (Voice& v : voices) {
        v.stringsGlideCoefficient = coefficient;
        for (Oscillator& o : v.oscillators)
            o.glideCoefficient = coefficient;
    }
}

// Rebuilds the source-by-target coefficient table from the mask bits and amounts, and sets active
// whenever any coefficient is non-zero.
void Engine::applyMatrix()
{
    // The flag is cleared first, so it ends up true only if at least one non-zero coefficient is
    // written.
    modSources.active = false;
    for (int L = 0; L < numMatrixSources; ++L) {
        const int mask = static_cast<int>(appliedParams[matrixMask1 + L]);
        const float amount = std::min(1.0f, std::max(0.0f, appliedParams[matrixAmount1 + L]));
        for (int t = 0; t < numMatrixTargets; ++t) {
            float c = 0.0f;
            if (t != matrix::reserved && (mask & (1 << t)) != 0) {
                float scale = 1.0f;
                if (t <= matrix::osc4)
                    scale = (L == matrix::env2 || L == matrix::modWheel) ? 24.0f : 7.0f;
                else if (t == matrix::cutoff)
                    scale = 48.0f;
                // Sources up to lfo2 ignore their amount. Sources up to env1 are bipolar: an
                // amount of 0.75 on cutoff gives (1.5 - 1) × 48 = 24. The remaining sources scale
                // by the amount directly.
                if (L <= matrix::lfo2)
                    c = scale;
                else if (L <= matrix::env1)
                    c = (2.0f * amount - 1.0f) * scale;
                else
                    c = amount * scale;
            }
            modSources.coefficients[L][t] = c;
            if (c != 0.0f)
                modSources.active = true;
        }
    }
}

} // namespace velmora::dsp
