// Bit-exact fingerprints of the heavy end of the engine: CHARACTER with growl, DIST, SUB and PUNCH, the
// drive, oscillator filters, the string machine with both ensembles and every effect, rendered whole.
// Speed work on these stages must leave every output bit as it is; each case hashes the float bits of
// everything it rendered (64-bit FNV-1a) on each vector path the machine has.
//
// A deliberate change of the sound changes these hashes: run with VELMORA_PRINT_GOLDENS=1 to print
// the new values.
#include "Engine.h"
#include "support/Fingerprint.h"
#include "support/HeaviestSound.h"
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

using velmora::test::Fnv;
using velmora::test::renderInto;

namespace {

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
    velmora::test::setHeaviestSound(e);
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
    {"heaviest sound", 0xa0027f8985d0d180ull, velmora::test::setHeaviestSound, heavyPlay},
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

// Voices that attack in lockstep share their punch attack's level and curve through the engine's memo.
// The memo must change no bit: the same play with every voice computing its own attack gives the same
// output, for a chord struck at once (every voice in step), for notes struck one sub-block apart and
// for a chord struck again while its attack runs (voices out of step, reading the same memo slots).
TEST(CharacterGolden, SharedPunchAttackChangesNoBit)
{
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    const auto play = [](bool shared) {
        auto e = std::make_unique<Engine>();
        velmora::test::setHeaviestSound(*e);
        e->params.set(env2T1, 0.3f);   // an attack long enough to span many sub-blocks
        if (!shared)
            e->modSources.punchAttackMemo = nullptr;
        Fnv h;
        renderInto(*e, h, 640, 64);
        for (int k = 0; k < 32; ++k)
            e->noteOn(36 + k, 0.8f);
        renderInto(*e, h, 4800, 64);
        for (int k = 0; k < 4; ++k) {
            e->noteOn(70 + k, 0.5f);
            renderInto(*e, h, 32, 32);
        }
        renderInto(*e, h, 1000, 100);
        for (int k = 0; k < 8; ++k)
            e->noteOn(40 + 3 * k, 1.0f);
        renderInto(*e, h, 9600, 64);
        return h;
    };
    const Fnv shared = play(true);
    const Fnv own = play(false);
    EXPECT_GT(shared.peak, 0.05f);
    EXPECT_EQ(shared.h, own.h);
    _mm_setcsr(savedCsr);
}
