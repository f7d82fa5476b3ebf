/*
 * Renders the synthesiser in fixed sub-blocks of blockSize samples and hands them out at whatever
 * length the host asks for. Note and pedal calls only queue events, and bend, mod wheel and
 * pressure are read from atomics, so voice state changes only at the start of a sub-block. Each
 * sub-block runs every active voice through batched control, oscillator filter, ladder, low-pass
 * and amplifier passes into the buses. The buses then go through DC removal, the strings mix,
 * chorus, delay, reverb, master EQ and master gain, all in place.
 */
#include "Engine.h"

#include "character/Punch.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace velmora::dsp {

// Interpolates five gains placed at knob steps of 0.25. Example: x = 0.6 gives scaled = 2.4, i = 2
// and f = 0.4, so 0.6 × 0.5 + 0.4 × 1 = 0.7. x at 1 or above returns before indexing, and NaN or
// negative x gives 0.
float volumeGain(float x)
{
    if (x >= 1.0f)
        return 3.0f;
    if (!(x >= 0.0f))
        return 0.0f;
    static constexpr float table[5] = { 0.0f, 0.25f, 0.5f, 1.0f, 3.0f };
    const float scaled = 4.0f * x;
    const int i = static_cast<int>(scaled);
    const float f = scaled - static_cast<float>(i);
    return (1.0f - f) * table[i] + f * table[i + 1];
}

namespace {

// A host that reports no usable rate must not leave every phase increment NaN forever.
constexpr double fallbackSampleRate = 48000.0;

double saneSampleRate(double sampleRate)
{
    // Only finite rates from 1 kHz to 1 MHz are taken; anything else, NaN included, falls back to
    // 48 kHz.
    return (std::isfinite(sampleRate) && sampleRate >= 1000.0 && sampleRate <= 1.0e6) ? sampleRate
                                                                                         : fallbackSampleRate;
}

} // namespace

Engine::Engine()
{
    // The calibration curves are function-local statics: build them here, never first on the audio thread.
    (void)punchSettingAxis();
    (void)punchAttackTimes();
    (void)punchFineAttackTimes();
    (void)punchAttackShape();
    (void)punchDecayTimes();
    (void)punchReleaseTimes(6);
    (void)punchReleaseTimes(20);
    (void)punchReleaseTimes(40);
    (void)punchReleaseTimes(60);
    modSources.punchAttackMemo = &punchAttackMemo;
    // Runs prepare() at 48 kHz so the engine can render before a host sets a rate.
    prepare(48000.0);
}

void Engine::prepare(double newSampleRate)
{
    sampleRate = saneSampleRate(newSampleRate);
    const float m = static_cast<float>(sampleRate) * 0.001f;
    // m is samples per ms, so 0.025 / m equals 1 / (40 m), a 40 ms time constant for the master
    // gain.
    masterCoef = static_cast<float>(1.0 - std::exp(-0.025 / m));

    for (Voice& v : voices) {
        v.prepare(sampleRate, &ownBank);
        for (Oscillator& o : v.oscillators)
            o.bendRatio = 1.0f;
        v.strings.bendRatio = 1.0;
        v.active = false;
    }
    lastBend = 0.0f;
    sustain = false;
    std::fill(std::begin(heldKeys), std::end(heldKeys), false);
    // Marks the bus as used up, so the first render() call renders a fresh sub-block.
    readPos = blockSize;
    // The master gain glides up from silence after every prepare().
    masterGain = 0.0f;

    chorus.prepare(sampleRate);
    lfo1.prepare(sampleRate);
    lfo2.prepare(sampleRate);

    // 3 ms time constant for smoothing the mod wheel.
    modWheelCoef = static_cast<float>(1.0 - std::exp(-1.0 / (3.0 * m)));
    modWheelSmoothed = 0.0f;
    // Unless the pressure reads exactly -1, this differs from it, so the first sub-block pushes
    // the current pressure to every voice.
    lastPressure = -1.0f;

    delayLeft.prepare(sampleRate);
    delayRight.prepare(sampleRate);
    masterEq.prepare(sampleRate);
    reverb.prepare(sampleRate);
    strings.prepare(sampleRate);

    // A 20 ms linear fade for switching chorus and delay, which is 1/960 per sample at 48 kHz.
    fadeStep = static_cast<float>(1.0 / (0.02 * sampleRate));
    // One-pole coefficient 1 - e^(-2π·5/fs), a 5 Hz corner for the DC remover.
    dcCoef = 1.0 - std::exp(-10.0 * 3.14159265358979323846 / sampleRate);
    dcLeft = dcRight = 0.0;
    dcRunning = false;
    subBlockRendered = false;

    applyParams(true);
}

void Engine::render(float* left, float* right, int numSamples)
{
    // right may be null, in which case only left is filled.
    if (numSamples <= 0 || left == nullptr)
        return;
    int i = 0;
    while (i < numSamples) {
        if (readPos >= blockSize) {
            renderSubBlock();
            readPos = 0;
        }
        // Copies whichever is shorter, the rest of the sub-block or the rest of the request, so a
        // request of any length can span sub-block boundaries.
        const int k = std::min(numSamples - i, blockSize - readPos);
        std::memcpy(left + i, busLeft + readPos, sizeof(float) * static_cast<size_t>(k));
        if (right != nullptr)
            std::memcpy(right + i, busRight + readPos, sizeof(float) * static_cast<size_t>(k));
        readPos += k;
        i += k;
    }
}

bool Engine::noteOn(int key, float velocity)
{
    // Keys are masked to 0..127, so 130 becomes 2; the result is whatever the queue's push
    // reports.
    return events.push({ EngineEvent::noteOn, static_cast<uint8_t>(key & 127), velocity });
}

bool Engine::noteOff(int key)
{
    return events.push({ EngineEvent::noteOff, static_cast<uint8_t>(key & 127), 0.0f });
}

bool Engine::allNotesOff()
{
    return events.push({ EngineEvent::allNotesOff, 0, 0.0f });
}

bool Engine::setSustain(bool down)
{
    return events.push({ down ? EngineEvent::sustainOn : EngineEvent::sustainOff, 0, 0.0f });
}

void Engine::releaseVoice(Voice& v)
{
    v.gate = 0.0f;
    v.character.punch.startRelease();
    v.strings.startRelease();
}

void Engine::drainEvents()
{
    EngineEvent e;
    while (events.pop(e))
        handleEvent(e);
    // Note-ending events that met a full ring come after everything queued before them, and nothing queued
    // after them has entered the ring yet.
    const PendingReleases pending = events.takePending();
    if (!pending.any())
        return;
    // Replay order is all notes off, then key releases, then pedal up. Keys released while the
    // pedal is down get marked held first, and the pedal release then frees them.
    if (pending.allNotesOff)
        handleEvent({ EngineEvent::allNotesOff, 0, 0.0f });
    // keys holds two 64-bit words: key >> 6 picks the word and key & 63 the bit, so key 70 is bit
    // 6 of word 1.
    for (int key = 0; key < 128; ++key)
        if ((pending.keys[key >> 6] >> (key & 63)) & 1)
            handleEvent({ EngineEvent::noteOff, static_cast<uint8_t>(key), 0.0f });
    if (pending.sustainOff)
        handleEvent({ EngineEvent::sustainOff, 0, 0.0f });
}

void Engine::handleEvent(const EngineEvent& e)
{
    switch (e.type) {
        case EngineEvent::noteOn:
            // A restruck key loses its held mark, so lifting the pedal later does not release the
            // new note.
            heldKeys[e.key] = false;
            lastVelocity = e.velocity;
            startNote(e.key);
            break;
        case EngineEvent::noteOff:
            if (sustain)
                heldKeys[e.key] = true;
            else
                releaseNote(e.key);
            break;
        case EngineEvent::allNotesOff:
            // Only gated voices are released; voices already releasing carry on.
            for (Voice& v : voices)
                if (v.active && v.gate > 0.0f)
                    releaseVoice(v);
            monoStackLength = 0;
            monoKey = -1;
            std::fill(std::begin(heldKeys), std::end(heldKeys), false);
            break;
        case EngineEvent::sustainOn:
            sustain = true;
            break;
        case EngineEvent::sustainOff:
            sustain = false;
            // Releases every key whose note-off arrived while the pedal was down.
            for (int key = 0; key < 128; ++key)
                if (heldKeys[key]) {
                    heldKeys[key] = false;
                    releaseNote(key);
                }
            break;
        default:
            break;
    }
}

void Engine::renderSubBlock()
{
    // 1. A bank published by the wave shaper takes over from the next sub-block on.
    if (WaveBank* bank = pendingBank.exchange(nullptr, std::memory_order_acq_rel))
        for (Voice& v : voices)
            for (Oscillator& o : v.oscillators)
                o.bank = bank;

    // Parameters are applied before the queued events are handled in the same sub-block.
    applyParams(false);
    drainEvents();

    // 4. Pitch bend: one unit is two semitones, at most two octaves either way.
    const float b = pitchBend.load(std::memory_order_relaxed);
    // NaN compares unequal to everything, so a NaN bend is handled again each sub-block and maps
    // to ratio 1.
    if (b != lastBend || std::isnan(b) || std::isnan(lastBend)) {
        lastBend = b;
        float ratio = 1.0f;
        if (b != 0.0f) {
            // Example: b = 6 gives exp2(1) = 2, an octave up. The clamp at ±12 caps the bend at
            // ±24 semitones, a ratio of 4 or 1/4.
            const float c = std::isnan(b) ? 0.0f : std::min(12.0f, std::max(-12.0f, b));
            ratio = std::exp2(2.0f * c / 12.0f);
        }
        for (Voice& v : voices) {
            for (Oscillator& o : v.oscillators)
                o.bendRatio = ratio;
            v.strings.bendRatio = static_cast<double>(ratio);
        }
    }

    updateMotion();

    // 6. Mod wheel, smoothed per sample with 3 ms.
    const float t = modWheel.load(std::memory_order_relaxed);
    // Once within 1e-4, the value snaps to the target and the block is filled flat, skipping the
    // per-sample glide.
    if (std::fabs(modWheelSmoothed - t) > 1e-4f) {
        for (int k = 0; k < blockSize; ++k) {
            modWheelSmoothed += modWheelCoef * (t - modWheelSmoothed);
            modWheelBlock[k] = modWheelSmoothed;
        }
    } else {
        modWheelSmoothed = t;
        std::fill(std::begin(modWheelBlock), std::end(modWheelBlock), t);
    }

    // 7. Pressure: each voice smooths it itself.
    const float p = pressure.load(std::memory_order_relaxed);
    if (p != lastPressure || std::isnan(p) || std::isnan(lastPressure)) {
        for (Voice& v : voices)
            v.pressureTarget = p;
        lastPressure = p;
    }

    // 8. LFOs, with their rate and amount modulated by the matrix.
    {
        // Sources 2..6 come from the voice at lastVoice, clamped into range, and source 7 is the
        // first mod wheel sample of the block.
        const Voice& last = voices[std::clamp(lastVoice, 0, maxVoices - 1)];
        float src[numMatrixSources];
        src[0] = lfo1.output;
        src[1] = lfo2.output;
        for (int L = 2; L <= 6; ++L)
            src[L] = last.matrixSources[L];
        src[7] = modWheelBlock[0];
        float rate1 = 0.0f, rate2 = 0.0f, amp2 = 0.0f;
        for (int L = 0; L < numMatrixSources; ++L) {
            rate1 += src[L] * modSources.coefficients[L][matrix::lfo1Rate];
            rate2 += src[L] * modSources.coefficients[L][matrix::lfo2Rate];
            amp2 += src[L] * modSources.coefficients[L][matrix::lfo2Amount];
        }
        // LFO 1 has only its rate modulated, not its amount.
        lfo1.process(0.0f, rate1);
        lfo2.process(amp2, rate2);
        modSources.lfo1 = lfo1.output;
        modSources.lfo2 = lfo2.output;
        modSources.modWheel = modWheelBlock;
    }

    // Voices add into the buses, so the buses start from zero in each sub-block.
    std::fill(std::begin(busLeft), std::end(busLeft), 0.0f);
    std::fill(std::begin(busRight), std::end(busRight), 0.0f);
    if (strings.stringsActive)
        strings.clearBus();

    // 10-11. Control pass, then every oscillator filter of the sub-block in one call.
    {
        OscFilter* filters[maxOscFilterEntries];
        float* buffers[maxOscFilterEntries];
        float keys[maxOscFilterEntries];
        float envs[maxOscFilterEntries];
        int count = 0;
        // The punch's held decay of every voice in one call between the halves.
        CharacterStage* decaying[maxVoices];
        float* filterEnvs[maxVoices];
        float* ampEnvs[maxVoices];
        int decayCount = 0;
        Voice* active[maxVoices];
        int activeCount = 0;
        for (Voice& v : voices) {
            if (!v.active)
                continue;
            active[activeCount++] = &v;
            // A voice whose beginControl returns false skips the batched decay but still runs
            // finishControl below.
            if (!v.beginControl(&modSources))
                continue;
            decaying[decayCount] = &v.character;
            filterEnvs[decayCount] = v.env1Out;
            ampEnvs[decayCount] = v.env2Out;
            ++decayCount;
        }
        // Runs after every beginControl and before any finishControl.
        runPunchDecayBatch(decaying, filterEnvs, ampEnvs, decayCount);
        for (int i = 0; i < activeCount; ++i) {
            Voice& v = *active[i];
            v.finishControl(&modSources);
            count += v.collectOscFilters(filters + count, buffers + count, keys + count, envs + count);
        }
        runOscFilterBatch(filters, buffers, keys, envs, count);
    }

    // 12. Modulation pass with the CHARACTER ladder in batches of up to 16 voices.
    {
        CharacterStage* stages[16];
        LadderVoiceInput inputs[16];
        int count = 0;
        for (Voice& v : voices) {
            if (!v.active)
                continue;
            v.processModulation(&modSources);
            if (v.ladderOn) {
                stages[count] = &v.character;
                inputs[count] = LadderVoiceInput{ v.filterInput, v.cutoffMod, v.cutoffOffset, v.keyRatio, v.env2Out };
                // The arrays hold 16 entries, so a full batch runs at once and any remainder runs
                // after the loop.
                if (++count == 16) {
                    runLadderBatch(stages, inputs, count);
                    count = 0;
                }
            }
        }
        if (count > 0)
            runLadderBatch(stages, inputs, count);
    }

    // 13. Filter pass with the LOW PASS kernel in batches of up to 32 voices.
    {
        VoiceFilter* filters[maxVoices];
        float* outputs[maxVoices];
        int count = 0;
        for (Voice& v : voices) {
            if (!v.active)
                continue;
            v.prepareFilter();
            // prepareFilter runs for every active voice, but only voices that need the kernel this
            // sub-block join the batch.
            if (!v.filterBypassed && v.filter.kernelNeeded) {
                filters[count] = &v.filter;
                outputs[count] = v.signal;
                ++count;
            }
        }
        if (count > 0)
            runVoiceFilterBatch(filters, outputs, count);
    }

    // 14. Output pass, with the amplifier of every voice in one call between its halves.
    {
        Voice* active[maxVoices];
        AmpStage* amps[maxVoices];
        const float* signals[maxVoices];
        float* posts[maxVoices];
        int count = 0;
        for (Voice& v : voices) {
            if (!v.active)
                continue;
            v.beginOutput();
            active[count] = &v;
            amps[count] = &v.amp;
            signals[count] = v.signal;
            posts[count] = v.post;
            ++count;
        }
        // Every active voice's amplifier runs here, between its beginOutput and finishOutput.
        runAmpBatch(amps, signals, posts, count);
        for (int i = 0; i < count; ++i) {
            Voice& v = *active[i];
            v.finishOutput(busRight, busLeft);
            if (strings.stringsActive && v.stringsOn)
                strings.addVoice(v.stringsOut);
            // A finished voice has already added this sub-block's output and goes inactive from
            // the next one.
            if (v.isFinished())
                v.active = false;
        }
    }

    removeDc();
    mixStrings();

    // 17. Chorus, crossfaded against the dry buses while it switches.
    if (chorusOn && chorusFade >= 1.0f) {
        // Fully on: processed in place without a dry copy.
        chorus.process(busLeft, busRight);
    } else if (!chorusOn && chorusFade <= 0.0f) {
        // While fully off, the chorus only feeds its history, so switching it on starts with
        // recent signal.
        chorus.feedBypassed(busLeft, busRight);
    } else {
        // Mid-switch, the dry buses are saved first so crossfadeEffect can blend them with the
        // processed ones.
        std::memcpy(dryLeft, busLeft, sizeof busLeft);
        std::memcpy(dryRight, busRight, sizeof busRight);
        chorus.process(busLeft, busRight);
        crossfadeEffect(chorusOn, chorusFade);
    }

    // 18. Delay.
    if (delayOn && delayFade >= 1.0f) {
        delayLeft.process(busLeft);
        delayRight.process(busRight);
    } else if (!delayOn && delayFade <= 0.0f) {
        // While off, the lines are not run; their history stays as the last clear left it.
        delayLeft.idle();
        delayRight.idle();
    } else {
        std::memcpy(dryLeft, busLeft, sizeof busLeft);
        std::memcpy(dryRight, busRight, sizeof busRight);
        delayLeft.process(busLeft);
        delayRight.process(busRight);
        crossfadeEffect(delayOn, delayFade);
        // When a fade-out reaches zero in this block, both histories are cleared in constant time,
        // so switching on again starts silent instead of replaying old echoes.
        if (!delayOn && delayFade <= 0.0f) {
            delayLeft.clear();
            delayRight.clear();
        }
    }

    reverb.process(busLeft, busRight);
    masterEq.process(busLeft, busRight);

    // The master gain glides per sample toward the volume knob's gain, with the 40 ms constant.
    const float target = volumeGain(appliedParams[volumeGeneral]);
    for (int k = 0; k < blockSize; ++k) {
        masterGain += (target - masterGain) * masterCoef;
        busLeft[k] *= masterGain;
        busRight[k] *= masterGain;
    }
    // Reset to false by prepare() and passed to the strings mix.
    subBlockRendered = true;
}

void Engine::crossfadeEffect(bool on, float& fade)
{
    for (int k = 0; k < blockSize; ++k) {
        // fade moves by fadeStep each sample and stops at 0 or 1. The output is dry + (wet - dry)
        // × fade, so fade 0.25 keeps three quarters of the dry signal.
        fade = on ? std::min(1.0f, fade + fadeStep) : std::max(0.0f, fade - fadeStep);
        busLeft[k] = dryLeft[k] + (busLeft[k] - dryLeft[k]) * fade;
        busRight[k] = dryRight[k] + (busRight[k] - dryRight[k]) * fade;
    }
}

void Engine::removeDc()
{
    // The filter runs while the bass distortion is up. After the distortion returns to 0, it keeps
    // running until both states have settled below 1e-9.
    if (appliedParams[bassDist] > 0.0f) {
        dcRunning = true;
    } else {
        if (!dcRunning)
            return;
        if (std::fabs(dcLeft) < 1e-9 && std::fabs(dcRight) < 1e-9) {
            dcLeft = dcRight = 0.0;
            dcRunning = false;
            return;
        }
    }
    auto run = [this](float* x, double& dc) {
        for (int k = 0; k < blockSize; ++k) {
            // dc follows the output's low end with the 5 Hz coefficient, so x - dc is a
            // first-order high pass.
            const double d = static_cast<double>(x[k]) - dc;
            x[k] = static_cast<float>(d);
            dc = dc + dcCoef * d;
        }
        // Residues below 1e-30 are flushed to zero rather than left to keep decaying.
        if (std::fabs(dc) < 1e-30)
            dc = 0.0;
    };
    run(busLeft, dcLeft);
    run(busRight, dcRight);
}

void Engine::updateMotion()
{
    motion.update(appliedParams, sampleRate, voices);
}

void Engine::mixStrings()
{
    // The machine switches itself off once its mix has glided to 0: the voices stop rendering strings.
    if (strings.mixStrings(busLeft, busRight, appliedParams[strMix], appliedParams[strLevel], subBlockRendered))
        for (Voice& v : voices) {
            // mixStrings returns true once the machine has switched itself off; each voice then
            // stops rendering strings and handTo is called with its strings.
            v.stringsOn = false;
            strings.handTo(v.strings);
        }
}

} // namespace velmora::dsp
