// Per-voice recursions the engine runs for many voices at once, one vector lane per voice: every
// vector path and every batch size gives each voice exactly the bits it gets alone.
#include "Amplifier.h"
#include "Block.h"
#include "VectorPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace velmora::dsp;

namespace {

constexpr int blocks = 3;

// Runs body(n) on every vector path for every batch size n, restoring the path afterwards.
template <typename Body>
void forEveryPathAndBatchSize(Body body)
{
    const VectorPath saved = vectorPath();
    for (int path = 0; path <= static_cast<int>(widestVectorPath()); ++path) {
        setVectorPath(static_cast<VectorPath>(path));
        for (int n = 1; n <= maxVoices; ++n) {
            SCOPED_TRACE(testing::Message() << "path " << path << " batch " << n);
            body(n);
        }
    }
    setVectorPath(saved);
}

// Splits the voices into batches of n in a rotated order, so each voice meets different neighbours and
// lane positions; the remainder runs as a smaller batch.
template <typename Run>
void inBatches(int n, Run run)
{
    for (int first = 0; first < maxVoices; first += n) {
        int voices[maxVoices];
        const int count = std::min(n, maxVoices - first);
        for (int j = 0; j < count; ++j)
            voices[j] = (first + j + n) % maxVoices;
        run(voices, count);
    }
}

TEST(AmpHighPassBatch, EveryBatchSizeGivesTheSingleVoiceBits)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> signal(-2.0f, 2.0f);
    // Voices at both rates, with a DC offset that the high-pass is busy removing.
    std::vector<AmpStage> start(maxVoices);
    static float input[blocks][maxVoices][blockSize];
    for (int v = 0; v < maxVoices; ++v) {
        start[static_cast<std::size_t>(v)].prepare(v % 3 == 0 ? 44100.0 : 48000.0);
        start[static_cast<std::size_t>(v)].hpState = signal(rng) * 0.5f;
        for (auto& block : input)
            for (float& x : block[v])
                x = signal(rng) + (v % 2 == 0 ? 0.4f : -0.3f);
    }

    auto single = start;
    static float singleOut[blocks][maxVoices][blockSize];
    for (int b = 0; b < blocks; ++b)
        for (int v = 0; v < maxVoices; ++v)
            single[static_cast<std::size_t>(v)].highPass(input[b][v], singleOut[b][v]);

    forEveryPathAndBatchSize([&](int n) {
        auto batched = start;
        static float out[blocks][maxVoices][blockSize];
        for (int b = 0; b < blocks; ++b) {
            // Half the batches work in place, as the engine does.
            const bool inPlace = b == 1;
            if (inPlace)
                std::memcpy(out[b], input[b], sizeof out[b]);
            inBatches(n, [&](const int* voices, int count) {
                AmpStage* stages[maxVoices];
                const float* inputs[maxVoices];
                float* outputs[maxVoices];
                for (int j = 0; j < count; ++j) {
                    stages[j] = &batched[static_cast<std::size_t>(voices[j])];
                    inputs[j] = inPlace ? out[b][voices[j]] : input[b][voices[j]];
                    outputs[j] = out[b][voices[j]];
                }
                runAmpHighPassBatch(stages, inputs, outputs, count);
            });
        }
        for (int v = 0; v < maxVoices; ++v) {
            for (int b = 0; b < blocks; ++b)
                ASSERT_EQ(0, std::memcmp(out[b][v], singleOut[b][v], sizeof out[b][v])) << "voice " << v;
            ASSERT_EQ(batched[static_cast<std::size_t>(v)].hpState, single[static_cast<std::size_t>(v)].hpState);
        }
    });
}

} // namespace
