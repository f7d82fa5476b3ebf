// Bit-exact fingerprints of the heavy end of the engine: CHARACTER with growl, DIST, SUB and PUNCH, the
// drive, oscillator filters, the string machine with both ensembles and every effect, rendered whole.
// Speed work on these stages must leave every output bit as it is; each case hashes the float bits of
// everything it rendered (64-bit FNV-1a) on each vector path the machine has.
//
// A deliberate change of the sound changes these hashes: run with VELMORA_PRINT_GOLDENS=1 to print
// the new values.
#include "Engine.h"
#include "VectorPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xmmintrin.h>

using namespace velmora;
using namespace velmora::dsp;

namespace {

struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    float peak = 0.0f; // a silent render would make the fingerprint worthless
    void floats(const float* p, int n)
    {
        for (int i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(p[i]));
            const std::uint32_t v = std::bit_cast<std::uint32_t>(p[i]);
            for (int b = 0; b < 4; ++b) {
                h ^= static_cast<std::uint8_t>(v >> (8 * b));
                h *= 1099511628211ull;
            }
        }
    }
};

void renderInto(Engine& e, Fnv& h, int samples, int block = 256)
{
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    for (int done = 0; done < samples; done += block) {
        const int n = std::min(block, samples - done);
        e.render(left.data(), right.data(), n);
        h.floats(left.data(), n);
        h.floats(right.data(), n);
    }
}

// The heaviest sound of the engine benchmark.
void heaviest(Engine& e)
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

// A held chord of 32 voices, then knobs moving while it plays (DIST and growl glide, drive, ensembles,
// sub octave, punch fading out and in), then the release.
void heavyPlay(Engine& e, Fnv& h)
{
    for (int n = 0; n < 8; ++n)
        e.noteOn(28 + (n * 7) % 50, 0.5f + 0.06f * static_cast<float>(n));
    renderInto(e, h, 12000);
    e.params.set(bassDist, 0.9f);
    e.params.set(bassGrowl, 0.2f);
    e.params.set(drive, 0.8f);
    e.params.set(ensembleA, 1.0f);
    e.params.set(strEnsemble, 0.7f);
    e.params.set(bassSubOctave, 2.0f);
    renderInto(e, h, 6000, 100);
    e.params.set(bassPunch, 0.0f);
    e.params.set(bassDist, 0.0f);
    e.params.set(drive, 0.05f);
    renderInto(e, h, 6000, 77);
    e.params.set(bassPunch, 1.0f);
    e.params.set(bassCharacter, 1.0f);
    e.params.set(bassDist, 0.2f);
    for (int n = 0; n < 8; n += 2)
        e.noteOn(40 + n, 1.0f);
    renderInto(e, h, 6000);
    e.allNotesOff();
    renderInto(e, h, 12000);
}

// Loud, high notes with the drive and DIST at the top: the drive's large-input branch and the
// ladder's saturation.
void loud(Engine& e)
{
    heaviest(e);
    e.params.set(drive, 1.0f);
    e.params.set(bassDist, 1.0f);
    e.params.set(bassGrowl, 1.0f);
    e.params.set(unisonVoices, 1.0f);
    e.params.set(strMix, 1.0f);
}

void loudPlay(Engine& e, Fnv& h)
{
    for (int n = 0; n < 6; ++n)
        e.noteOn(60 + 5 * n, 1.0f);
    renderInto(e, h, 9000);
    e.allNotesOff();
    renderInto(e, h, 6000, 200);
}

struct Script {
    const char* name;
    std::uint64_t golden;
    void (*setup)(Engine&);
    void (*play)(Engine&, Fnv&);
};

const Script scripts[] = {
    {"heaviest sound", 0xa0027f8985d0d180ull, heaviest, heavyPlay},
    {"loud drive and dist", 0x87c478d1ca7c6706ull, loud, loudPlay},
};

} // namespace

TEST(CharacterGolden, EngineRenders)
{
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    const bool print = std::getenv("VELMORA_PRINT_GOLDENS") != nullptr;
    const VectorPath saved = vectorPath();
    const char* pathNames[] = {"baseline", "avx2", "avx512"};
    for (const Script& s : scripts) {
        for (int path = 0; path <= static_cast<int>(widestVectorPath()); ++path) {
            setVectorPath(static_cast<VectorPath>(path));
            auto e = std::make_unique<Engine>();
            s.setup(*e);
            Fnv h;
            s.play(*e, h);
            if (print)
                std::printf("GOLDEN %s %s 0x%016llxull\n", s.name, pathNames[path],
                            static_cast<unsigned long long>(h.h));
            EXPECT_GT(h.peak, 0.05f) << s.name;
            EXPECT_EQ(h.h, s.golden) << s.name << " (" << pathNames[path] << " path): got 0x" << std::hex << h.h;
        }
    }
    setVectorPath(saved);
    _mm_setcsr(savedCsr);
}
