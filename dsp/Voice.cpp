/*
 * Runs one voice through each 32-sample block in a fixed order: control (envelopes, punch,
 * pressure smoothing, matrix sums, oscillator rendering), modulation (vector envelope and mixer,
 * sub, drive, cutoff and VCA modulation), filter setup, then output (filter, ladder mix,
 * amplifier, after-amp character and strings, pan). The control and output steps come in halves so
 * the engine can run the punch decay and the amplifier for all voices between them. The steps hand
 * data to each other through member buffers (oscOut, env1Out, filterInput, signal, post) and
 * through matrixSources. Note starts go through startPitch, which sets the key ratio that every
 * oscillator target and the filter scale use.
 */
#include "Voice.h"

#include "Drive.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace velmora::dsp {

namespace {

// Base frequencies are relative to this pitch, and keyRatio is 1 at key 60, so an unshifted
// oscillator on key 60 plays exactly this.
constexpr float middleCHz = 261.62558f;

// Zeroes one block of blockSize samples.
void clear(float* buffer)
{
    std::fill(buffer, buffer + blockSize, 0.0f);
}

} // namespace

Voice::Voice() = default;

void Voice::prepare(double sampleRate, const WaveBank* bank)
{
    for (Oscillator& o : oscillators)
        o.prepare(sampleRate, bank);
    // The vector envelope turns its millisecond stage times into sample counts with this.
    vectorEnvelope.inverseSampleRate = static_cast<float>(1.0 / sampleRate);
    filter.prepare(sampleRate);
    for (OscFilter& f : oscFilters) {
        f.sampleRate = static_cast<float>(sampleRate);
        f.integrator1 = 0.0f;
        f.integrator2 = 0.0f;
    }
    env1.prepare(sampleRate);
    env2.prepare(sampleRate);
    // Starts the smoothed pan at the base pan, so the first block doesn't slide in from an old
    // position.
    panner.smoothedPan = panner.basePan;
    for (float& level : vectorMixer.oscLevels)
        level = 1.0f;
    amp.prepare(sampleRate);
    character.prepare(sampleRate);
    strings.prepare(sampleRate);
    // The amplifier takes its gain from env2's output and from vcaMod, both at depth 1.
    const AmpRouting routes[2] = { { env2Out, 1.0f }, { vcaMod, 1.0f } };
    amp.setRoutings(routes, 2);
    // x is the number of samples in 10 ms, and 1 - exp(-1/x) gives a one-pole smoother with that
    // time constant; at 48000 Hz, x = 480 and the coefficient is about 0.00208.
    const float x = static_cast<float>(sampleRate) * 0.001f * 10.0f;
    pressureCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / static_cast<double>(x)));
    pressureTarget = pressureSmoothed = 0.0f;
    clear(filterInput);
    clear(env1Out);
    clear(env2Out);
    clear(signal);
    clear(cutoffMod);
    // Re-applies the stored settings with the current keyRatio, so oscillators set before prepare
    // keep their pitch and wave.
    for (int k = 0; k < 4; ++k) {
        oscillators[k].wave = std::clamp(oscSettings[k].wave, 0, 95);
        oscTargetHz[k] = oscillators[k].targetHz = oscillatorBaseHz(k) * keyRatio;
    }
}

float oscillatorBaseHz(const OscillatorSettings& s)
{
    // Coarse 0..1 becomes a whole semitone step 0..48 by truncation, with 24 as no shift: coarse
    // 0.75 gives 36, a ratio of 2, and 523.25 Hz times fineRatio.
    const int c = std::clamp(static_cast<int>(static_cast<double>(s.coarse) * 48.0), 0, 48);
    const float r = static_cast<float>(std::pow(2.0, (c - 24) / 12.0));
    return r * s.fineRatio * middleCHz;
}

float Voice::oscillatorBaseHz(int slot) const
{
    return dsp::oscillatorBaseHz(oscSettings[slot]);
}

void Voice::setOscillator(int slot, const OscillatorSettings& settings)
{
    // Rejects out-of-range slots before the base frequency is worked out.
    if (slot < 0 || slot > 3)
        return;
    setOscillator(slot, settings, dsp::oscillatorBaseHz(settings));
}

void Voice::setOscillator(int slot, const OscillatorSettings& settings, float baseHz)
{
    if (slot < 0 || slot > 3)
        return;
    // The settings are stored as given; only the oscillator's wave is clamped, to 0..95, where 95
    // is noise.
    oscSettings[slot] = settings;
    oscillators[slot].wave = std::clamp(settings.wave, 0, 95);
    const float f = baseHz * keyRatio;
    // oscTargetHz keeps the unglided target, which snapOscillatorPitch copies back into the
    // oscillator.
    oscTargetHz[slot] = f;
    oscillators[slot].targetHz = f;
}

void Voice::processControl(const ModSources* sources)
{
    // A true answer means the punch's held decay still has to run; on this single-voice path it
    // runs right here.
    if (beginControl(sources)) {
        character.decayBlock(env1Out, env2Out);
        character.endPunch(env1Out, env2Out);
    }
    finishControl(sources);
}

bool Voice::beginControl(const ModSources* sources)
{
    // A pending restart holds the gate at 0 for this block, so the envelopes see a block with the
    // gate low before it rises again on the next block.
    blockGate = restartPending ? 0.0f : gate;
    restartPending = false;
    const float gates[4] = { blockGate, blockGate, blockGate, blockGate };
    const bool matrixActive = sources != nullptr && sources->active;
    // matrixSources was filled by the previous block's finishControl, so envelope depth modulation
    // lags one block behind its sources.
    if (matrixActive) {
        float d1 = 0.0f, d2 = 0.0f;
        for (int L = 0; L < numMatrixSources; ++L) {
            d1 += matrixSources[L] * sources->coefficients[L][matrix::env1Amount];
            d2 += matrixSources[L] * sources->coefficients[L][matrix::env2Amount];
        }
        env1.depthOffset = d1;
        env2.depthOffset = d2;
    } else {
        env1.depthOffset = 0.0f;
        env2.depthOffset = 0.0f;
    }
    env1.process(gates, env1Out);
    env2.process(gates, env2Out);

    // The punch is started only while it is enabled or still fading out; it gets the attack memo
    // only when there are sources.
    return (character.settings.punch || character.punchFade > 0.0) && character.startPunch(env1Out, env2Out, sources != nullptr ? sources->punchAttackMemo : nullptr);
}

void Voice::finishControl(const ModSources* sources)
{
    const bool matrixActive = sources != nullptr && sources->active;
    // Samples are smoothed one by one only while the gap is over 1e-4; otherwise the value snaps
    // to the target and the block is filled with a constant.
    if (std::fabs(pressureTarget - pressureSmoothed) > 1e-4f) {
        for (int j = 0; j < blockSize; ++j) {
            pressureSmoothed += (pressureTarget - pressureSmoothed) * pressureCoefficient;
            pressureBlock[j] = pressureSmoothed;
        }
    } else {
        pressureSmoothed = pressureTarget;
        std::fill(std::begin(pressureBlock), std::end(pressureBlock), pressureTarget);
    }

    if (matrixActive) {
        // Each per-sample source is sampled at the start of the block, while velocity and keyTrack
        // stay fixed for the note.
        matrixSources[matrix::lfo1] = sources->lfo1;
        matrixSources[matrix::lfo2] = sources->lfo2;
        matrixSources[matrix::aftertouch] = pressureBlock[0];
        matrixSources[matrix::velocity] = velocity;
        matrixSources[matrix::keyboard] = keyTrack;
        matrixSources[matrix::env1] = env1Out[0];
        matrixSources[matrix::env2] = env2Out[0];
        matrixSources[matrix::modWheel] = sources->modWheel != nullptr ? sources->modWheel[0] : 0.0f;
        float sums[numMatrixTargets] = {};
        // Only the targets in this list are summed and every other entry of sums stays 0, so each
        // target read below has to be in it.
        for (int L = 0; L < numMatrixSources; ++L)
            for (int t : { 0, 1, 2, 3, 4, 5, 14 })
                sums[t] += matrixSources[L] * sources->coefficients[L][t];
        for (int k = 0; k < 4; ++k)
            oscillators[k].pitchModSemitones = sums[k];
        panner.panMod = sums[matrix::pan];
        vectorModA = sums[matrix::vecA];
        vectorModB = sums[matrix::vecB];
    } else {
        for (Oscillator& o : oscillators)
            o.pitchModSemitones = 0.0f;
        panner.panMod = 0.0f;
        vectorModA = vectorModB = 0.0f;
    }

    // The oscillators render after their pitch modulation has been set for this block.
    renderVoiceOscillators(oscillators, oscOut);
}

// Only slots whose filter type isn't 0 are collected, so each of the four output arrays needs room
// for four entries; each entry gets the voice's key ratio and env1 at the block start, and the
// answer is the count.
int32_t Voice::collectOscFilters(OscFilter** filters, float** buffers, float* keys, float* envelopes)
{
    int32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        if (oscFilters[k].type == 0)
            continue;
        filters[n] = &oscFilters[k];
        buffers[n] = oscOut[k];
        keys[n] = keyRatio;
        envelopes[n] = env1Out[0];
        ++n;
    }
    return n;
}

void Voice::processModulation(const ModSources* sources)
{
    clear(filterInput);
    const float gates[4] = { blockGate, blockGate, blockGate, blockGate };
    // Uses the same block gate as the amplitude envelopes, so a retrigger restart reaches the
    // vector envelope too.
    vectorEnvelope.process(gates);
    vectorEnvelope.addModulation(vectorModA, vectorModB);
    vectorMixer.setPosition(vectorEnvelope.x, vectorEnvelope.y);
    const float* inputs[4] = { oscOut[0], oscOut[1], oscOut[2], oscOut[3] };
    vectorMixer.process(inputs, filterInput);

    // The sub keeps running while its smoothed amount is still above 0 after the setting goes to
    // 0.
    if (character.settings.sub > 0.0f || character.smoothSub > 0.0)
        character.addSubOscillator(filterInput, oscillators[0].outputHz);
    if (drive > 0.0f)
        applyDrive(filterInput);

    const bool matrixActive = sources != nullptr && sources->active;
    // With a unison spread, the pan is rebuilt here as the base pan plus the matrix sum plus the
    // offset, clamped to 0..1 and stored back as an offset: base 0.5, matrix 0.2 and spread 0.4
    // clamp to 1.0, so panMod becomes 0.5.
    if (unisonPanOffset != 0.0f) {
        float m = 0.0f;
        if (matrixActive)
            for (int L = 0; L < numMatrixSources; ++L)
                m += matrixSources[L] * sources->coefficients[L][matrix::pan];
        panner.panMod = std::clamp(panner.basePan + m + unisonPanOffset, 0.0f, 1.0f) - panner.basePan;
    }

    for (int j = 0; j < blockSize; ++j)
        cutoffMod[j] = 108.0f * env1Out[j];
    clear(vcaMod);
    float offset = 0.0f;

    if (matrixActive) {
        for (int L = 0; L < numMatrixSources; ++L) {
            const float cCut = sources->coefficients[L][matrix::cutoff];
            const float cVca = sources->coefficients[L][matrix::vca];
            if (cCut == 0.0f && cVca == 0.0f)
                continue;
            const float* perSample = nullptr;
            // Aftertouch, the envelopes and the mod wheel take their per-sample buffers; any other
            // source, or a null mod wheel buffer, uses its block-start constant.
            if (L == matrix::aftertouch)
                perSample = pressureBlock;
            else if (L == matrix::env1)
                perSample = env1Out;
            else if (L == matrix::env2)
                perSample = env2Out;
            else if (L == matrix::modWheel)
                perSample = sources->modWheel;
            const float constant = matrixSources[L];
            // Velocity and keyboard stay fixed for the note, so their cutoff share goes into the
            // single cutoffOffset rather than into every sample.
            if (L == matrix::velocity || L == matrix::keyboard) {
                offset += constant * cCut;
            } else {
                for (int j = 0; j < blockSize; ++j)
                    cutoffMod[j] += (perSample != nullptr ? perSample[j] : constant) * cCut;
            }
            for (int j = 0; j < blockSize; ++j)
                vcaMod[j] += (perSample != nullptr ? perSample[j] : constant) * cVca;
        }
    }

    // The ladder stays on while the setting or its smoothed value is still above 0, so it can fade
    // out.
    ladderOn = character.settings.character > 0.0f || character.settings.growl > 0.0f
        || character.smoothCharacter > 0.0 || character.smoothGrowl > 0.0;
    cutoffOffset = offset;
}

void Voice::prepareFilter()
{
    // With character fully up and its smoothed value settled, the voice filter is skipped and
    // beginBlock isn't called.
    if (ladderOn && character.settings.character >= 1.0f && character.smoothCharacter > 0.9999) {
        filterBypassed = true;
        return;
    }
    filterBypassed = false;
    filter.beginBlock(filterInput, cutoffMod, cutoffOffset);
}

void Voice::renderOutput(float* right, float* left)
{
    beginOutput();
    amp.process(signal, post);
    finishOutput(right, left);
}

void Voice::beginOutput()
{
    // batchDone means the engine has already run this voice's filter in a batch; otherwise it runs
    // on this voice alone.
    if (!filterBypassed && !filter.batchDone)
        filter.processSingle(signal);
    if (!filterBypassed)
        filter.applyTypeCrossfade(signal);
    if (ladderOn)
        character.mixLadder(signal);
}

void Voice::finishOutput(float* right, float* left)
{
    afterAmp(post);
    panner.addTo(post, right, left);
}

void Voice::afterAmp(float* out)
{
    const CharacterSettings& s = character.settings;
    // The after-amp character stage runs only while something in it is active, and a levelComp
    // other than 1 counts as active.
    if (s.dist > 0.0f || s.growl > 0.0f || character.smoothDist > 0.0 || character.smoothGrowl > 0.0
        || character.levelComp != 1.0)
        character.processAfterAmp(out);
    if (stringsOn)
        strings.process(stringsOut, stringsGlideCoefficient);
}

// A voice is kept while its strings sound or its gate is held. After that, a punch fully faded in
// waits only for the punch, a punch fully faded out waits only for the envelopes, and a punch
// partway through its fade waits for both.
bool Voice::isFinished() const
{
    if (stringsOn && strings.state != 0)
        return false;
    if (gate > 0.0f)
        return false;
    const bool envDone = env1.state == Envelope::finishedState && env2.state == Envelope::finishedState;
    const bool punchDone = character.punch.state == 0 && character.ampFollower <= 0.0;
    if (character.settings.punch)
        return character.punchFade >= 1.0 ? punchDone : (punchDone && envDone);
    return character.punchFade <= 0.0 ? envDone : (punchDone && envDone);
}

void Voice::startPitch(int newKey, float newVelocity)
{
    key = newKey;
    velocity = newVelocity;
    // Scales by 1/48, so key 84 gives 0.5 and key 36 gives -0.5.
    keyTrack = (static_cast<float>(newKey) - 60.0f) * 0.020833334f;
    // For example, key 72 with no unison detune gives a ratio of 2.
    keyRatio = static_cast<float>(std::pow(2.0, (newKey - 60) / 12.0)) * unisonRatio;
    for (int k = 0; k < 4; ++k) {
        const float f = oscillatorBaseHz(k) * keyRatio;
        oscTargetHz[k] = f;
        oscillators[k].targetHz = f;
    }
    // The filter cutoff follows the same key ratio as the oscillators.
    filter.cutoffScale = keyRatio;
    gate = 1.0f;
}

void Voice::setNote(int newKey, float newVelocity, bool retrigger)
{
    startPitch(newKey, newVelocity);
    if (retrigger) {
        // restartPending makes the next beginControl hold the gate at 0 for one block; the ladder
        // and punch restart as well.
        restartPending = true;
        character.ladder.startPending = true;
        character.punch.startAttack();
    }
    strings.targetFrequency = 261.6255798339844 * static_cast<double>(keyRatio);
    // The strings jump to the target only on first use; otherwise they move toward it.
    if (strings.frequency <= 0.0)
        strings.frequency = strings.targetFrequency;
    if (retrigger || strings.state == 0 || strings.state == 3)
        strings.state = 1;
}

void Voice::glideToNote(int newKey, float newVelocity)
{
    startPitch(newKey, newVelocity);
    // A glide restarts the ladder and punch but not the envelopes, because restartPending isn't
    // set here.
    character.ladder.startPending = true;
    character.punch.startAttack();
    strings.targetFrequency = 261.6255798339844 * static_cast<double>(keyRatio);
    // A glide coefficient of 1 or more, or no earlier frequency, makes the strings jump instead of
    // glide.
    if (stringsGlideCoefficient >= 1.0f || strings.frequency <= 0.0)
        strings.frequency = strings.targetFrequency;
    strings.state = 1;
}

void Voice::snapOscillatorPitch()
{
    // Setting glidedHz to the target removes any glide, so the pitch starts on the note.
    for (int k = 0; k < 4; ++k)
        oscillators[k].glidedHz = oscillators[k].targetHz = oscTargetHz[k];
}

void Voice::applyDrive(float* buffer)
{
    const float a = drive;
    // The input gain grows exponentially with drive and is 1 at drive 0; b adds a bias that grows
    // with drive.
    const float g = std::exp(a * 2.7725887f);
    const float b = a * 0.15f;
    // o removes the output the bias alone would give, and n scales the result back by a factor
    // worked out from the gain.
    const float n = 0.7f / std::tanh(g * 0.7f);
    const float o = std::tanh(b);
    float u[blockSize], integral[blockSize];
    for (int j = 0; j < blockSize; ++j)
        u[j] = g * buffer[j] + b;
    driveIntegrals(u, integral);
    // The difference quotient for every sample as vector code; the few steps too short for it take
    // tanh of their midpoint afterwards.
    float previousInput[blockSize], previousIntegral[blockSize];
    // The previous block's last input and integral are carried in, so the first sample's quotient
    // spans the block boundary.
    previousInput[0] = driveLastInput;
    previousIntegral[0] = driveLastIntegral;
    for (int j = 1; j < blockSize; ++j) {
        previousInput[j] = u[j - 1];
        previousIntegral[j] = integral[j - 1];
    }
    for (int j = 0; j < blockSize; ++j)
        buffer[j] = ((integral[j] - previousIntegral[j]) / (u[j] - previousInput[j]) - o) * n;
    for (int j = 0; j < blockSize; ++j)
        if (!(std::fabs(u[j] - previousInput[j]) > 0.00001f))
            buffer[j] = (std::tanh((previousInput[j] + u[j]) * 0.5f) - o) * n;
    // Saved so the next block's first sample can go on from here.
    driveLastInput = u[blockSize - 1];
    driveLastIntegral = integral[blockSize - 1];
}

} // namespace velmora::dsp
