/*
 * Vector-synthesis control, run once per 32-sample block. A ten-point law turns time knobs into
 * milliseconds. VectorEnvelope::process latches gate changes, shifts the five path points by the
 * joystick's movement since key-down and walks a stage machine through advance; addModulation then
 * offsets that block's result only. VectorMixer glides toward the position given by setPosition
 * and weights four inputs bilinearly. MotionState::update turns the MOTION parameters into a shape
 * traced around the vector knobs, keeping phase and random targets between calls.
 */
#include "VectorSection.h"

#include "Params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::dsp {

namespace {

// Breakpoints of the time law; vectorTimeMs interpolates linearly between neighbours.
constexpr float vectorTimeLawMs[10] = {0.0f,    57.0f,   170.0f,   348.0f,   779.0f,
                                       1557.0f, 3720.0f, 11584.0f, 22395.0f, 40525.0f};

constexpr const char* motionShapeNames[10] = {"CIRCLE",       "FIGURE 8",      "LEFT-RIGHT", "UP-DOWN",
                                              "DIAGONAL 1-3", "DIAGONAL 2-4",  "SQUARE",     "LISSAJOUS 3:2",
                                              "SPIRAL",       "RANDOM"};

// State entered at the end of the third stage when the envelope does not hold at P3.
constexpr int32_t vectorLoopStart[8] = {11, 0, 1, 2, 5, 5, 5, 0};
// A limit of -1 never equals repeatCount (it starts at 0 and only grows), so the first repeat
// setting never ends the loop.
constexpr int32_t vectorRepeatLimit[8] = {-1, 1, 2, 3, 4, 5, 6, 7};

constexpr int32_t samplesPerBlock = 32;
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

inline float clamp01(float v) { return std::max(0.0f, std::min(1.0f, v)); }

inline float lerp(float a, float b, float t, float T) { return a + (b - a) * t / T; }

}  // namespace

// Example: knob 0.5 gives p 4.5, i 4, f 0.5, so half of entry 4 plus half of entry 5.
float vectorTimeMs(float knob)
{
    // Handled first so that i + 1 can never index past the last entry.
    if (knob >= 1.0f)
        return vectorTimeLawMs[9];
    // Written negated so that NaN also gives 0.
    if (!(knob >= 0.0f))
        return 0.0f;
    const float p = 9.0f * knob;
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    return (1.0f - f) * vectorTimeLawMs[i] + f * vectorTimeLawMs[i + 1];
}

const char* motionShapeName(int32_t index)
{
    // Out-of-range indexes fall to the first or last name.
    return motionShapeNames[std::clamp<int32_t>(index, 0, 9)];
}

// ---------------------------------------------------------------------------------------------
// Vector envelope

void VectorEnvelope::process(const float* gates)
{
    // Drop the last block's modulation: a release starting from the moved position would have the offset
    // added a second time on top of it, a jump in the mix at every note-off.
    x = envelopeX;
    y = envelopeY;

    if (gates != nullptr) {
        // Hysteresis: above 0.4 turns on, below 0.1 turns off, in between keeps the latch. The
        // four values are checked in turn, so one block can see both a key-down and a key-up.
        for (int g = 0; g < 4; ++g) {
            bool decided = gateOn;
            if (gates[g] > 0.4f)
                decided = true;
            else if (gates[g] < 0.1f)
                decided = false;
            if (decided == gateOn)
                continue;
            // Key-down: the joystick becomes the reference for later offsets, and the path
            // restarts at stage 0 with the repeat count cleared.
            if (decided) {
                keyDownX = joystickX;
                keyDownY = joystickY;
                for (int k = 0; k < 5; ++k) {
                    effectiveX[k] = pointX[k];
                    effectiveY[k] = pointY[k];
                }
                state = 0;
                repeatCount = 0;
                elapsedSamples = 0;
            } else {
                // Release starts from the unmodulated position reached, toward point 4.
                releaseFromX = x;
                releaseFromY = y;
                elapsedSamples = 0;
                state = 3;
            }
            gateOn = decided;
        }
    }

    if (!enabled) {
        // Disabled: the joystick is passed straight through and stored, so enabling later starts
        // from there.
        x = envelopeX = joystickX;
        y = envelopeY = joystickY;
        return;
    }

    // The path follows the joystick's movement since the key went down.
    const float dx = joystickX - keyDownX;
    const float dy = joystickY - keyDownY;
    for (int k = 0; k < 5; ++k) {
        // Each point is clamped on its own, so a large joystick move flattens points against the
        // edges.
        effectiveX[k] = clamp01(pointX[k] + dx);
        effectiveY[k] = clamp01(pointY[k] + dy);
    }

    // Milliseconds since the stage began, counted before this block's increment, so the first
    // block of a stage is evaluated at t = 0. Example at 48 kHz: after three blocks, 96 samples
    // give 2 ms.
    float t = static_cast<float>(elapsedSamples) * 1000.0f * inverseSampleRate;
    // A false answer means a stage ended; the second call evaluates the stage just entered with
    // the leftover time.
    if (!advance(t))
        advance(t);
    envelopeX = x;
    envelopeY = y;

    // Signed overflow would come after about 12 hours at 48 kHz; by then every stage (at most
    // about 40 s) has long ended, so a saturated count changes nothing audible.
    if (elapsedSamples <= INT32_MAX - samplesPerBlock)
        elapsedSamples += samplesPerBlock;
    else
        elapsedSamples = INT32_MAX;
}

bool VectorEnvelope::advance(float& t)
{
    // Modes 4 to 7 skip the repeat-limit test at the end of stage 2; for 4 to 6 it comes in the
    // backward states.
    const int32_t mode = loopMode & 7;
    const int32_t limit = vectorRepeatLimit[repeat & 7];

    switch (state) {
    case 0:
    case 1:
    case 2: {
        // Forward stage k moves from point k to point k + 1 over timesMs[k]; at t = T/2 it sits
        // halfway.
        const int k = state;
        const float T = timesMs[k];
        if (t < T) {
            x = lerp(effectiveX[k], effectiveX[k + 1], t, T);
            y = lerp(effectiveY[k], effectiveY[k + 1], t, T);
            return true;
        }
        // Stages 0 and 1 pass on to the next stage, carrying the time left over.
        if (state < 2) {
            ++state;
            elapsedSamples = 0;
            t -= T;
            return false;
        }
        if ((mode & 4) == 0 && repeatCount == limit) {
            // Limit reached: hold state 11 keeps point 3.
            state = 11;
            return false;
        }
        // Otherwise jump back to the mode's loop start; modes 4 to 6 enter the backward state 5.
        state = vectorLoopStart[mode];
        elapsedSamples = 0;
        t -= T;
        ++repeatCount;
        return false;
    }
    case 3: {
        // Past the end it sets point 4 and stays in state 3, so the retry in process sets the same
        // point again.
        const float T = timesMs[3];
        if (t >= T) {
            x = effectiveX[4];
            y = effectiveY[4];
            return false;
        }
        x = lerp(releaseFromX, effectiveX[4], t, T);
        y = lerp(releaseFromY, effectiveY[4], t, T);
        return true;
    }
    case 5:
    case 6:
    case 7: {
        // 5: E3 -> E2 over T3, 6: E2 -> E1 over T2, 7: E1 -> E0 over T1.
        const int to = 7 - state;
        const float T = timesMs[to];
        if (t < T) {
            x = lerp(effectiveX[to + 1], effectiveX[to], t, T);
            y = lerp(effectiveY[to + 1], effectiveY[to], t, T);
            return true;
        }
        elapsedSamples = 0;
        t -= T;
        // repeatCount was raised when the forward pass ended, so the limit is compared plus one.
        const bool done = repeatCount == limit + 1;
        // Mode 6 turns at point 2 back into stage 2, mode 5 at point 1 into stage 1, and the
        // others run down to point 0 and restart stage 0; when done, hold states 10, 9 and 8 keep
        // points 2, 1 and 0.
        if (state == 5)
            state = mode == 6 ? (done ? 10 : 2) : 6;
        else if (state == 6)
            state = mode == 5 ? (done ? 9 : 1) : 7;
        else
            state = done ? 8 : 0;
        return false;
    }
    case 8:
    case 9:
    case 10:
    case 11:
        // Hold states answer true, so no retry follows; the held point still follows the joystick.
        x = effectiveX[state - 8];
        y = effectiveY[state - 8];
        return true;
    default:
        return false;
    }
}

void VectorEnvelope::addModulation(float a, float b)
{
    // Moves x by about a + b and y by about a − b, each clamped to 0..1. It is never written to
    // envelopeX/Y, so the next process starts unmodulated.
    const float ap = a * 1.000023f;
    const float bp = b * -0.9999768f;
    x = clamp01((ap - bp) + x);
    y = clamp01((bp + ap) + y);
}

// ---------------------------------------------------------------------------------------------
// Vector mixer

void VectorMixer::setPosition(float px, float py)
{
    // Written so that negatives and NaN both give 0.
    targetX = px > 0.0f ? std::min(1.0f, px) : 0.0f;
    targetY = py > 0.0f ? std::min(1.0f, py) : 0.0f;
}

void VectorMixer::process(const float* const* inputs, float* out)
{
    // Near most targets a float cannot come within 1e-8 (one step below 1 is 6e-8 away), and
    // 30 % of the last step rounds to no change: snap there too, or the glide never ends and a
    // corner keeps a trace of its neighbours.
    if (currentX != targetX) {
        const float before = currentX;
        // One-pole glide per block toward the target.
        currentX += (targetX - currentX) * smoothing;
        if (std::fabs(targetX - currentX) < 1e-8f || currentX == before)
            currentX = targetX;
    }
    if (currentY != targetY) {
        const float before = currentY;
        currentY += (targetY - currentY) * smoothing;
        if (std::fabs(targetY - currentY) < 1e-8f || currentY == before)
            currentY = targetY;
    }

    const float px = currentX;
    const float py = currentY;
    const float G = gain;
    // Bilinear corner weights: corner 0 at (0,0), 1 at (1,0), 2 at (1,1), 3 at (0,1). Before level
    // and gain they sum to 1; px 0.25 and py 0.5 give 0.375, 0.125, 0.125, 0.375.
    const float gains[4] = {(1.0f - px) * (1.0f - py) * oscLevels[0] * G,
                            px * (1.0f - py) * oscLevels[1] * G,
                            px * py * oscLevels[2] * G,
                            (1.0f - px) * py * oscLevels[3] * G};

    if (inputs != nullptr && oscEnabled[0] && oscEnabled[1] && oscEnabled[2] && oscEnabled[3] && inputs[0] != nullptr
        && inputs[1] != nullptr && inputs[2] != nullptr && inputs[3] != nullptr) {
        // The usual case in one pass, each sum in the order of the general loop below (from 0, so a
        // negative zero product still gives +0).
        const float* in0 = inputs[0];
        const float* in1 = inputs[1];
        const float* in2 = inputs[2];
        const float* in3 = inputs[3];
        for (int j = 0; j < 32; ++j)
            out[j] = (((0.0f + gains[0] * in0[j]) + gains[1] * in1[j]) + gains[2] * in2[j]) + gains[3] * in3[j];
        return;
    }

    // General path: clear, then add the enabled, non-null inputs in index order; null inputs leave
    // silence.
    for (int j = 0; j < 32; ++j)
        out[j] = 0.0f;
    if (inputs == nullptr)
        return;
    for (int k = 0; k < 4; ++k) {
        const float* in = inputs[k];
        if (!oscEnabled[k] || in == nullptr)
            continue;
        const float g = gains[k];
        for (int j = 0; j < 32; ++j)
            out[j] += g * in[j];
    }
}

// ---------------------------------------------------------------------------------------------
// MOTION

MotionStep MotionState::update(const float* appliedParams, double sampleRate)
{
    const bool on = appliedParams[velmora::vectorMotionOn] > 0.5f;
    const float x0 = appliedParams[velmora::vectorX];
    const float y0 = appliedParams[velmora::vectorY];

    MotionStep step;
    if (!on) {
        step.x = x0;
        step.y = y0;
        // Leaving MOTION puts the joysticks back on the knobs once; afterwards only parameter
        // application moves them.
        step.writeJoysticks = motionWasOn;
        motionWasOn = false;
        // While off, motionX/motionY report the knob position.
        motionX.exchange(x0);
        motionY.exchange(y0);
        return step;
    }

    // Exponential rate law: knob 0 gives 0.02 Hz, knob 1 gives 10 Hz.
    const float rateHz = std::pow(500.0f, appliedParams[velmora::vectorMotionRate]) * 0.02f;
    // Cycles per 32-sample block; 10 Hz at 48 kHz gives about 0.0067.
    const double increment = static_cast<double>(rateHz) * samplesPerBlock / sampleRate;
    motionPhase += increment;
    // motionCycles is never wrapped; the spiral's radius completes one swing every 8 cycles.
    motionCycles += increment;
    const bool wrapped = motionPhase >= 1.0;
    if (wrapped)
        motionPhase -= std::floor(motionPhase);

    // Half the knob, so a unit offset at full depth moves 0.5 either side of the knob position.
    const float depth = appliedParams[velmora::vectorMotionDepth] * 0.5f;
    const float shapeValue = appliedParams[velmora::vectorMotionShape];
    // Range test before the cast; anything outside 0..8 runs RANDOM.
    const int shape = (shapeValue > -1.0f && shapeValue < 9.0f) ? static_cast<int>(shapeValue) : 9;

    const double h = twoPi * motionPhase;
    double dx = 0.0;
    double dy = 0.0;
    switch (shape) {
    case 0: dx = std::cos(h); dy = std::sin(h); break;
    case 1: dx = std::sin(h); dy = std::sin(2.0 * h); break;
    case 2: dx = std::sin(h); dy = 0.0; break;
    case 3: dx = 0.0; dy = std::sin(h); break;
    case 4: dx = std::sin(h); dy = std::sin(h); break;
    case 5: dx = std::sin(h); dy = -std::sin(h); break;
    case 6: {
        // Square: each side takes a quarter cycle while u runs -1..1. Phase 0.3 gives q 1.2, side
        // 1, u -0.6, so the point is (1, -0.6).
        const double q = 4.0 * motionPhase;
        const int side = static_cast<int>(q);
        const double u = 2.0 * (q - side) - 1.0;
        switch (side) {
        case 0: dx = u; dy = -1.0; break;
        case 1: dx = 1.0; dy = u; break;
        case 2: dx = -u; dy = 1.0; break;
        default: dx = -1.0; dy = -u; break;
        }
        break;
    }
    case 7: dx = std::sin(3.0 * h); dy = std::sin(2.0 * h); break;
    case 8: {
        // The spiral's radius swings between 0.1 and 1.0.
        const double m = 0.55 + 0.45 * std::sin(twoPi * motionCycles * 0.125);
        dx = m * std::cos(h);
        dy = m * std::sin(h);
        break;
    }
    default: {
        // A new random target is drawn at each wrap and in the first block after switching on; the
        // old target becomes the start.
        if (wrapped || !motionWasOn) {
            for (int i = 0; i < 2; ++i) {
                motionFrom[i] = motionTo[i];
                motionSeed = motionSeed * 1664525u + 1013904223u;
                // A linear congruential step; its 16 bits from bit 8 map 0..65535 onto -1..1.
                motionTo[i] = static_cast<float>((motionSeed >> 8) & 0xFFFFu) / 32767.5f - 1.0f;
            }
        }
        // Cosine ease from 0 to 1 across the cycle, flat at both ends, so each glide joins the
        // next without a kink.
        const double w = 0.5 - 0.5 * std::cos(pi * motionPhase);
        dx = motionFrom[0] + (static_cast<double>(motionTo[0]) - motionFrom[0]) * w;
        dy = motionFrom[1] + (static_cast<double>(motionTo[1]) - motionFrom[1]) * w;
        break;
    }
    }

    step.x = std::min(1.0f, std::max(0.0f, static_cast<float>(dx) * depth + x0));
    step.y = std::min(1.0f, std::max(0.0f, static_cast<float>(dy) * depth + y0));
    // Set in every block while on, so the joysticks follow the motion.
    step.writeJoysticks = true;
    motionWasOn = true;
    motionX.exchange(step.x);
    motionY.exchange(step.y);
    return step;
}

}  // namespace velmora::dsp
