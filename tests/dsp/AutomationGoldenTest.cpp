// Bit-exact fingerprints of parameter application under automation: 32 voices of the default and of the
// heaviest sound while the host moves parameters every block (all of them, a few, none, the master EQ too),
// a whole-set write lands and prepare re-applies everything. Work on the application must leave every output
// bit as it is; each case hashes the float bits of everything it rendered (64-bit FNV-1a), and renders again
// comparing every parameter at every sub-block rather than only the ones marked as written.
//
// A deliberate change of the sound changes these hashes: run with VELMORA_PRINT_GOLDENS=1 to print
// the new values.
#include "Engine.h"
#include "support/Fingerprint.h"
#include "support/Rng.h"
#include "support/HeaviestSound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xmmintrin.h>

using namespace velmora;
using namespace velmora::dsp;

using velmora::test::Fnv;

using velmora::test::Rng;

namespace {

bool isHostParam(int i) { return i < firstEqParam || i > lastEqParam; }

float randomValue(Rng& r, int i)
{
    const ParamInfo& row = paramTable[i];
    return row.minimum + (row.maximum - row.minimum) * r.uniform();
}

void defaultSound(Engine&) {}

// Block by block: every host parameter new, a few of them, none, everything including the master EQ; a
// whole-set write and a prepare on the way; notes struck and released in between.
void automate(Engine& e, Fnv& h, std::uint32_t seed)
{
    Rng r(seed);
    constexpr int block = 64;
    std::vector<float> left(block), right(block);
    for (int n = 0; n < 8; ++n)
        e.noteOn(30 + (n * 7) % 60, 0.4f + 0.07f * static_cast<float>(n));
    for (int n = 0; n < 24; ++n)
        e.noteOn(40 + (n * 5) % 50, 0.8f);
    for (int b = 0; b < 360; ++b) {
        switch (b % 4) {
            case 0:
                for (int i = 0; i < numParams; ++i)
                    if (isHostParam(i))
                        e.params.set(i, randomValue(r, i));
                break;
            case 1:
                for (int k = 0; k < 4; ++k) {
                    const int i = r.below(numParams);
                    e.params.set(i, randomValue(r, i));
                }
                break;
            case 2:
                break;
            default:
                for (int i = 0; i < numParams; ++i)
                    e.params.set(i, randomValue(r, i));
                break;
        }
        if (b == 150) {
            float values[numParams];
            for (int i = 0; i < numParams; ++i)
                values[i] = randomValue(r, i);
            restoreParams(values, e.params);
        }
        if (b == 250)
            e.prepare(48000.0);
        if (b % 16 == 5)
            e.noteOn(36 + r.below(48), r.uniform());
        if (b % 16 == 11)
            e.noteOff(36 + r.below(48));
        if (b == 300)
            for (int n = 0; n < 32; ++n)
                e.noteOn(24 + n * 2, 1.0f);
        e.render(left.data(), right.data(), block);
        h.floats(left.data(), block);
        h.floats(right.data(), block);
    }
}

struct Script {
    const char* name;
    std::uint64_t golden;
    void (*setup)(Engine&);
    std::uint32_t seed;
};

const Script scripts[] = {
    { "default sound automated", 0xa8bb66e3ce79194full, defaultSound, 1234567u },
    { "heaviest sound automated", 0x3ce939b68d52ddf9ull, velmora::test::setHeaviestSound, 7654321u },
};

} // namespace

TEST(AutomationGolden, EngineRenders)
{
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    const bool print = std::getenv("VELMORA_PRINT_GOLDENS") != nullptr;
    for (const Script& s : scripts) {
        auto e = std::make_unique<Engine>();
        s.setup(*e);
        Fnv h;
        automate(*e, h, s.seed);
        if (print)
            std::printf("GOLDEN %s 0x%016llxull\n", s.name, static_cast<unsigned long long>(h.h));
        EXPECT_GT(h.peak, 0.05f) << s.name;
        EXPECT_EQ(h.h, s.golden) << s.name << ": got 0x" << std::hex << h.h;

        // The same automation with every value compared at every sub-block instead of the marked ones.
        auto scanned = std::make_unique<Engine>();
        scanned->scanAllParams = true;
        s.setup(*scanned);
        Fnv hs;
        automate(*scanned, hs, s.seed);
        EXPECT_EQ(hs.h, h.h) << s.name << ": the marked values alone must give what comparing all of them gives";
    }
    _mm_setcsr(savedCsr);
}
