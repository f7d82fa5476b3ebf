#include "BypassFade.h"

#include <algorithm>
#include <cstring>

namespace {

// Starts and ends without a corner, so the fade adds no step of its own where it begins or lands: a straight
// ramp's first step at full level added up to 1/960 of the level to the sound's own steps.
inline float curve(float position)
{
    return position * position * (3.0f - 2.0f * position);
}

} // namespace

void BypassFade::prepare(double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    step = static_cast<float>(1.0 / std::max(1.0, rate * fadeSeconds));
    settle = true;
}

float BypassFade::gain() const
{
    return curve(position);
}

void BypassFade::process(float* left, float* right, int numSamples, bool bypassed, uint32_t soundLoads)
{
    if (soundLoads != loadsSeen) {
        loadsSeen = soundLoads;
        settle = true;
    }
    if (settle) {
        settle = false;
        if (bypassed)
            position = 0.0f;
    }

    // Untouched: the block leaves exactly as the engine made it.
    if (!bypassed && position >= 1.0f)
        return;
    if (numSamples <= 0)
        return;

    const float target = bypassed ? 0.0f : 1.0f;
    int i = 0;
    if (left != nullptr) {
        // A toggle during a fade turns it around from the gain it has reached.
        for (; i < numSamples && position != target; ++i) {
            position = bypassed ? std::max(position - step, 0.0f) : std::min(position + step, 1.0f);
            const float g = curve(position);
            // Silence is exact zeros, without the sign a negative sample would leave on it.
            left[i] = g > 0.0f ? left[i] * g : 0.0f;
            if (right != nullptr)
                right[i] = g > 0.0f ? right[i] * g : 0.0f;
        }
    } else {
        const float moved = step * static_cast<float>(numSamples);
        position = bypassed ? std::max(position - moved, 0.0f) : std::min(position + moved, 1.0f);
        return;
    }

    // The rest of the block is at the target: full level as rendered, or exact zeros.
    if (bypassed && i < numSamples) {
        std::memset(left + i, 0, sizeof(float) * static_cast<size_t>(numSamples - i));
        if (right != nullptr)
            std::memset(right + i, 0, sizeof(float) * static_cast<size_t>(numSamples - i));
    }
}
