// Per-voice recursions the engine runs for many voices at once, one vector lane per voice: every
// vector path and every batch size gives each voice exactly the bits it gets alone.
#include "Amplifier.h"
#include "Block.h"
#include "VectorPath.h"
#include "character/CharacterStage.h"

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

TEST(AmpBatch, EveryBatchSizeGivesTheSingleVoiceBits)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> signal(-2.0f, 2.0f);
    // Voices at both rates with zero to four gain sources (none keeps the last block's gain), and a
    // DC offset that the high-pass is busy removing.
    static float sources[4][blocks][blockSize];
    for (auto& source : sources)
        for (auto& block : source)
            for (float& x : block)
                x = signal(rng);
    std::vector<AmpStage> start(maxVoices);
    static float input[blocks][maxVoices][blockSize];
    for (int v = 0; v < maxVoices; ++v) {
        AmpStage& amp = start[static_cast<std::size_t>(v)];
        amp.prepare(v % 3 == 0 ? 44100.0 : 48000.0);
        amp.hpState = signal(rng) * 0.5f;
        for (float& g : amp.gainBuffer)
            g = signal(rng);
        for (auto& block : input)
            for (float& x : block[v])
                x = signal(rng) + (v % 2 == 0 ? 0.4f : -0.3f);
    }
    // The sources move on every block, as the envelopes do.
    auto route = [&](std::vector<AmpStage>& amps, int block) {
        for (int v = 0; v < maxVoices; ++v) {
            AmpRouting routes[4];
            const int count = (v + block) % 5;
            for (int k = 0; k < count; ++k)
                routes[k] = AmpRouting{sources[k][block], 0.25f * static_cast<float>(k + 1) - 0.1f * (v % 4)};
            amps[static_cast<std::size_t>(v)].setRoutings(routes, count);
        }
    };

    auto single = start;
    static float singleOut[blocks][maxVoices][blockSize];
    for (int b = 0; b < blocks; ++b) {
        route(single, b);
        for (int v = 0; v < maxVoices; ++v)
            single[static_cast<std::size_t>(v)].process(input[b][v], singleOut[b][v]);
    }

    forEveryPathAndBatchSize([&](int n) {
        auto batched = start;
        static float out[blocks][maxVoices][blockSize];
        for (int b = 0; b < blocks; ++b) {
            route(batched, b);
            inBatches(n, [&](const int* voices, int count) {
                AmpStage* stages[maxVoices];
                const float* inputs[maxVoices];
                float* outputs[maxVoices];
                for (int j = 0; j < count; ++j) {
                    stages[j] = &batched[static_cast<std::size_t>(voices[j])];
                    inputs[j] = input[b][voices[j]];
                    outputs[j] = out[b][voices[j]];
                }
                runAmpBatch(stages, inputs, outputs, count);
            });
        }
        for (int v = 0; v < maxVoices; ++v) {
            const AmpStage& a = batched[static_cast<std::size_t>(v)];
            const AmpStage& e = single[static_cast<std::size_t>(v)];
            for (int b = 0; b < blocks; ++b)
                ASSERT_EQ(0, std::memcmp(out[b][v], singleOut[b][v], sizeof out[b][v])) << "voice " << v;
            ASSERT_EQ(a.hpState, e.hpState) << "voice " << v;
            ASSERT_EQ(0, std::memcmp(a.gainBuffer, e.gainBuffer, sizeof a.gainBuffer)) << "voice " << v;
        }
    });
}

// Voices at different points of the punch: most in the held decay, with and without sustain (the
// batch drops the division only when no voice has one), a few still in the attack or released, so
// batches mix voices the held decay takes with voices that run their own block.
std::vector<CharacterStage> punchVoices()
{
    std::vector<CharacterStage> voices(maxVoices);
    static constexpr double sustains[] = {0.0, 0.25, 0.0, 0.6, 1.0, 0.0, 0.1};
    float e1[blockSize], e2[blockSize];
    for (int v = 0; v < maxVoices; ++v) {
        CharacterStage& st = voices[static_cast<std::size_t>(v)];
        st.settings.punch = true;
        st.settings.envAmount = 0.3f + 0.02f * static_cast<float>(v);
        st.settings.vca = 1.0f - 0.015f * static_cast<float>(v);
        st.settings.punchAttack = 0.02 * (v % 4);
        st.settings.punchDecay = 0.15 + 0.025 * v;
        st.settings.punchSustain = sustains[v % 7];
        st.settings.punchRelease = 0.3;
        st.prepare(v % 5 == 0 ? 44100.0 : 48000.0);
        st.punch.startAttack();
        const int warmUp = v % 9 == 4 ? 0 : 40 + v % 6;
        for (int b = 0; b < warmUp; ++b) {
            std::fill(std::begin(e1), std::end(e1), 0.5f);
            std::fill(std::begin(e2), std::end(e2), 0.25f);
            st.processPunch(true, e1, e2);
        }
    }
    return voices;
}

void expectSamePunch(const CharacterStage& a, const CharacterStage& b)
{
    EXPECT_EQ(a.punch.state, b.punch.state);
    const double pa[] = {a.punch.shape, a.punch.settle, a.punch.drop, a.punch.level, a.ampFollower};
    const double pb[] = {b.punch.shape, b.punch.settle, b.punch.drop, b.punch.level, b.ampFollower};
    EXPECT_EQ(0, std::memcmp(pa, pb, sizeof pa));
    EXPECT_EQ(0, std::memcmp(a.punch.blendWritten, b.punch.blendWritten, sizeof a.punch.blendWritten));
}

TEST(PunchDecayBatch, EveryBatchSizeGivesTheSingleVoiceBits)
{
    constexpr int punchBlocks = 6;
    const auto start = punchVoices();
    int held = 0;
    for (const CharacterStage& st : start)
        held += st.punch.state == PunchEnvelope::stateDecay;
    ASSERT_GE(held, maxVoices / 2);

    // The engine's envelopes as the punch finds them; a third of the voices is released half way.
    auto fill = [](float (&e1)[maxVoices][blockSize], float (&e2)[maxVoices][blockSize], int block) {
        for (int v = 0; v < maxVoices; ++v)
            for (int j = 0; j < blockSize; ++j) {
                e1[v][j] = 0.4f + 0.001f * static_cast<float>(j + v + block);
                e2[v][j] = 0.2f;
            }
    };
    auto releaseSome = [](std::vector<CharacterStage>& voices, int block) {
        if (block == punchBlocks / 2)
            for (int v = 0; v < maxVoices; v += 3)
                voices[static_cast<std::size_t>(v)].punch.startRelease();
    };

    auto single = start;
    static float singleE1[punchBlocks][maxVoices][blockSize], singleE2[punchBlocks][maxVoices][blockSize];
    for (int b = 0; b < punchBlocks; ++b) {
        releaseSome(single, b);
        fill(singleE1[b], singleE2[b], b);
        for (int v = 0; v < maxVoices; ++v)
            single[static_cast<std::size_t>(v)].processPunch(true, singleE1[b][v], singleE2[b][v]);
    }

    forEveryPathAndBatchSize([&](int n) {
        auto batched = start;
        static float e1[punchBlocks][maxVoices][blockSize], e2[punchBlocks][maxVoices][blockSize];
        for (int b = 0; b < punchBlocks; ++b) {
            releaseSome(batched, b);
            fill(e1[b], e2[b], b);
            inBatches(n, [&](const int* voices, int count) {
                CharacterStage* stages[maxVoices];
                float* filterEnvs[maxVoices];
                float* ampEnvs[maxVoices];
                int decaying = 0;
                for (int j = 0; j < count; ++j) {
                    const int v = voices[j];
                    CharacterStage& st = batched[static_cast<std::size_t>(v)];
                    if (!st.startPunch(e1[b][v], e2[b][v]))
                        continue;
                    stages[decaying] = &st;
                    filterEnvs[decaying] = e1[b][v];
                    ampEnvs[decaying] = e2[b][v];
                    ++decaying;
                }
                runPunchDecayBatch(stages, filterEnvs, ampEnvs, decaying);
            });
        }
        for (int v = 0; v < maxVoices; ++v) {
            SCOPED_TRACE(testing::Message() << "voice " << v);
            for (int b = 0; b < punchBlocks; ++b) {
                ASSERT_EQ(0, std::memcmp(e1[b][v], singleE1[b][v], sizeof e1[b][v])) << "block " << b;
                ASSERT_EQ(0, std::memcmp(e2[b][v], singleE2[b][v], sizeof e2[b][v])) << "block " << b;
            }
            expectSamePunch(batched[static_cast<std::size_t>(v)], single[static_cast<std::size_t>(v)]);
        }
    });
}

} // namespace
