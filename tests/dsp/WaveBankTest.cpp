// The computed wave bank: golden samples, names and numbers, the hashed SPECTRUM waves, the named-wave
// spectra, and building banks on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "WaveBank.h"
#include "WaveSpectra.h"

// Counts heap allocations made by the current thread, to show that building a bank allocates nothing.
namespace {
// Thread-local, so allocations made by other threads are never added to this count; only the
// thread that switches counting on is measured.
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;
} // namespace

// malloc/free behind new/delete is sound here; GCC cannot tell once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // The count is taken before the allocation, so a request that then fails and throws is still
    // counted.
    if (countingAllocations)
        ++allocationCount;
    // malloc(0) may return null, so a zero-byte request asks for one byte instead; this keeps a
    // new of size zero from throwing bad_alloc.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Both the plain and the sized delete hand the pointer to free, matching the malloc in operator
// new; the size argument is not used.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace velmora::dsp;

// A function-local static is built once, on the first call, and C++ makes that first
// initialisation safe across threads; every test then reads the same bank instead of building one
// per test.
const WaveBank& sharedBank() {
    static const WaveBank bank;
    return bank;
}

// ---------------------------------------------------------------------------------------------
// Names and numbers

struct NameCase {
    int wave;
    const char* name;
    int number;
};

// The cases include negative slots, slot 96 just past NOISE, and a very large slot; each of these
// must give the name "?" and the number 0.
TEST(WaveNames, TableIncludingOutOfRange) {
    const NameCase cases[] = {
        {-1, "?", 0},       {-1000, "?", 0},   {0, "SINE", 0},         {1, "BRIGHT", 1},   {10, "SAW", 11},
        {11, "BRIGHT", 10}, {15, "SAW", 16},   {16, "METAL", 1},       {17, "SQUARE", 5},  {30, "SQUARE", 31},
        {31, "PULSE", 1},   {41, "PULSE", 11}, {45, "EXPERIMENT", 7},  {50, "TRI-SAW", 4}, {58, "TRI-SAW", 12},
        {61, "ORGAN", 2},   {64, "SOFT", 11},  {75, "ORGAN", 16},      {76, "EXPERIMENT", 8},
        {77, "SPECTRUM", 1}, {83, "EXPERIMENT", 11}, {94, "SPECTRUM", 18}, {95, "NOISE", 0}, {96, "?", 0},
        {1 << 30, "?", 0},
    };
    for (const NameCase& c : cases) {
        EXPECT_STREQ(waveName(c.wave), c.name) << "wave " << c.wave;
        EXPECT_EQ(waveNumber(c.wave), c.number) << "wave " << c.wave;
    }
}

// The family table must tile the bank, and the named waves must each occupy a distinct slot,
// numbered per category.
TEST(WaveNames, EveryStoredSlotNamedOnceAndFamiliesCoverTheBank) {
    // The family ranges tile 0..94 without gaps.
    int next = 0;
    // Each family must start where the previous one ended, so the ranges leave no gap and do not
    // overlap; the first must start at 0.
    for (const WaveFamily& f : waveFamilies) {
        EXPECT_EQ(f.first, next);
        next = f.first + f.count;
    }
    EXPECT_EQ(next, WaveBank::waveCount);

    // Named waves: 13 SOFT, 10 BRIGHT, 9 METAL, 11 EXPERIMENT, numbered 1.. in slot order, each slot once.
    int perCategory[4] = {};
    int lastSlot[4] = {-1, -1, -1, -1};
    // seen is indexed by slot, so the ASSERTs just above must stop the loop before a slot outside
    // 0..94 is written.
    bool seen[95] = {};
    for (const NamedWave& n : namedWaves) {
        ASSERT_GE(n.wave, 0);
        ASSERT_LT(n.wave, 95);
        EXPECT_FALSE(seen[n.wave]) << "slot " << n.wave;
        seen[n.wave] = true;
        // perCategory counts the named waves found so far in each category, so each number must be
        // exactly one more than the previous in the same category, starting at 1.
        EXPECT_EQ(n.number, ++perCategory[n.category]);
        // Within a category the slots must rise, so number order matches slot order.
        EXPECT_GT(n.wave, lastSlot[n.category]);
        lastSlot[n.category] = n.wave;
        EXPECT_STREQ(waveName(n.wave), waveCategoryNames[n.category]);
    }
    // 13 + 10 + 9 + 11 = 43 named slots, which leaves 95 - 43 = 52 slots for the family names
    // checked below.
    EXPECT_EQ(perCategory[0], 13);
    EXPECT_EQ(perCategory[1], 10);
    EXPECT_EQ(perCategory[2], 9);
    EXPECT_EQ(perCategory[3], 11);

    // The 52 slots that keep their family's shape show the family's name.
    int familySlots = 0;
    for (int w = 0; w < 95; ++w) {
        if (!seen[w]) {
            ++familySlots;
            EXPECT_STREQ(waveName(w), waveFamilyOf(w).name) << "wave " << w;
        }
    }
    // Each slot not claimed by a named wave must show its family's name, and there must be exactly
    // 52 of them.
    EXPECT_EQ(familySlots, 52);
}

TEST(WaveNames, FamilyLookUp) {
    EXPECT_STREQ(waveFamilyOf(64).name, "ORGAN"); // shows as SOFT 11, but lives in the ORGAN range
    EXPECT_STREQ(waveFamilyOf(0).name, "SINE");
    EXPECT_STREQ(waveFamilyOf(76).name, "SPECTRUM");
    EXPECT_STREQ(waveFamilyOf(94).name, "SPECTRUM");
    // Slots outside 0..94, on either side, fall back to the first family, SINE.
    EXPECT_STREQ(waveFamilyOf(-1).name, "SINE");
    EXPECT_STREQ(waveFamilyOf(95).name, "SINE");
    // The editor's label: decimal w + 32, the name and the number.
    EXPECT_EQ(std::to_string(1 + 32) + " " + waveName(1) + " " + std::to_string(waveNumber(1)), "33 BRIGHT 1");
}

// ---------------------------------------------------------------------------------------------
// Golden samples

TEST(WaveBankSamples, SineIsExact) {
    const WaveBank& b = sharedBank();
    // With 128 samples per period, sample 32 is a quarter period, where the sine is exactly 1.
    // Sample 96 is three quarters, where it is exactly -1.
    EXPECT_EQ(b.waves[0][32], 1.0f);
    EXPECT_EQ(b.waves[0][96], -1.0f);
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(b.waves[0][k], std::sin(6.283185307179586 * k / 128.0), 6e-8) << k;
}

TEST(WaveBankSamples, PulseAndTriSaw) {
    const WaveBank& b = sharedBank();
    for (int k = 0; k < 128; ++k) {
        // The low level makes the mean zero. For wave 31, 4 samples at 1 and 124 at -1/31 sum to 4
        // - 4 = 0. For wave 41, 44 samples at 1 and 84 at -11/21 sum to 44 - 44 = 0.
        EXPECT_FLOAT_EQ(b.waves[31][k], k < 4 ? 1.0f : -1.0f / 31.0f) << k;
        EXPECT_FLOAT_EQ(b.waves[41][k], k < 44 ? 1.0f : -11.0f / 21.0f) << k;
    }
    // The TRI-SAW samples are checked against exact fractions at three points of the period.
    EXPECT_FLOAT_EQ(b.waves[50][0], -1.0f);
    EXPECT_FLOAT_EQ(b.waves[50][32], -63.0f / 447.0f);
    EXPECT_FLOAT_EQ(b.waves[50][64], 321.0f / 447.0f);
}

TEST(WaveBankSamples, NamedWavesGolden) {
    struct Row {
        int slot;
        double s0, s16, s32, s64, s96;
    };
    const Row rows[] = {
        {46, 0.00000, 0.86958, 0.90855, 0.00000, -0.90855},   // SOFT 1
        {8, -0.56805, -0.09827, 0.64000, 0.32369, 0.01146},   // BRIGHT 8
        {24, 0.00000, -0.33806, -0.02983, 0.00000, 0.02983},  // METAL 6
        {37, 0.00000, 0.62012, -0.35176, 0.00000, 0.35176},   // EXPERIMENT 1
        {39, 0.99980, -0.86579, -0.93231, -0.27362, 0.60252}, // EXPERIMENT 2
        {40, 0.00000, 0.46755, 0.96340, 0.00000, -0.96340},   // EXPERIMENT 3
        {45, 1.00000, 0.08410, 0.22100, 0.07499, 0.01621},    // EXPERIMENT 7
        {83, -0.44532, -0.70212, -0.44700, 0.06595, 0.57555}, // EXPERIMENT 11
    };
    const WaveBank& b = sharedBank();
    // The values are given to five places: allow half a unit of the fifth place plus float rounding.
    constexpr double tol = 5.1e-6;
    for (const Row& r : rows) {
        SCOPED_TRACE("slot " + std::to_string(r.slot));
        EXPECT_NEAR(b.waves[r.slot][0], r.s0, tol);
        EXPECT_NEAR(b.waves[r.slot][16], r.s16, tol);
        EXPECT_NEAR(b.waves[r.slot][32], r.s32, tol);
        EXPECT_NEAR(b.waves[r.slot][64], r.s64, tol);
        EXPECT_NEAR(b.waves[r.slot][96], r.s96, tol);
    }
}

// Every one of the 95 waves must be finite, average to zero over its 128 samples, and have its
// largest magnitude exactly 1.0f.
TEST(WaveBankSamples, EveryWaveHasZeroMeanAndUnitPeak) {
    const WaveBank& b = sharedBank();
    for (int w = 0; w < WaveBank::waveCount; ++w) {
        double sum = 0.0;
        float peak = 0.0f;
        for (float v : b.waves[w]) {
            ASSERT_TRUE(std::isfinite(v));
            sum += v;
            peak = std::fmax(peak, std::fabs(v));
        }
        EXPECT_NEAR(sum / 128.0, 0.0, 1e-7) << "wave " << w;
        // Exact equality requires the normalisation to land at least one sample exactly on +1 or
        // -1.
        EXPECT_EQ(peak, 1.0f) << "wave " << w;
    }
}

// ---------------------------------------------------------------------------------------------
// SPECTRUM: 16 partials from a hash of the wave index (generator written out here from its description)

struct HashedPartials {
    uint32_t seed;
    uint32_t steps[32];
    double amplitude[17];
    bool isCosine[17];
};

// hashedPartials mirrors, step by step, how the bank derives a SPECTRUM wave from its slot index;
// index 0 of each array is left unused so that partial p sits at index p.
HashedPartials hashedPartials(int wave) {
    HashedPartials h{};
    // The 64-bit product is kept only in its low 32 bits before the XOR.
    uint32_t s = static_cast<uint32_t>(static_cast<uint64_t>(wave) * 0x9E3779B1ull);
    s ^= 0x9E3779B9u;
    h.seed = s;
    // Thirty-two linear congruential steps modulo 2^32 are taken, two per partial. Steps 0 and 1
    // feed partial 1, and steps 30 and 31 feed partial 16.
    for (int step = 0; step < 32; ++step) {
        s = static_cast<uint32_t>((1664525ull * s + 1013904223ull) & 0xFFFFFFFFull);
        h.steps[step] = s;
        // The top 24 bits over 2^24 give u in [0, 1).
        const double u = static_cast<double>(s >> 8) / 16777216.0;
        const int p = step / 2 + 1;
        // An even step sets the amplitude u / sqrt(p), so higher partials are weaker. An odd step
        // picks cosine when u < 0.5, and sine otherwise.
        if (step % 2 == 0)
            h.amplitude[p] = u / std::sqrt(static_cast<double>(p));
        else
            h.isCosine[p] = u < 0.5;
    }
    return h;
}

// For slot 77, step 0 is 3468499219; shifted right by 8 this is 13548825, and 13548825 / 2^24 is
// 0.8075729, which is partial 1's amplitude since sqrt(1) = 1. Step 1 gives 2262944598 >> 8 =
// 8839627, and 8839627 / 2^24 is 0.52688, which is not below 0.5, so partial 1 is a sine.
TEST(WaveBankSpectrum, SeedOfSpectrumOne) {
    const HashedPartials h = hashedPartials(77);
    EXPECT_EQ(h.seed, 144237444u);
    EXPECT_EQ(h.steps[0], 3468499219u);
    EXPECT_EQ(h.steps[1], 2262944598u);
    EXPECT_NEAR(h.amplitude[1], 0.8075729, 1e-7);
    EXPECT_FALSE(h.isCosine[1]); // U = 0.5268828: a sine
    EXPECT_NEAR(sharedBank().waves[77][0], 0.52527, 5.1e-6);
}

TEST(WaveBankSpectrum, UnnamedSpectrumSlotsFollowTheirSeeds) {
    const WaveBank& b = sharedBank();
    int checked = 0;
    // Slots 76..94 are the 19 SPECTRUM slots. Only those still showing the name SPECTRUM follow
    // the hash, so 15 are checked and 4 hold named waves.
    for (int w = 76; w <= 94; ++w) {
        if (std::strcmp(waveName(w), "SPECTRUM") != 0)
            continue;
        const HashedPartials h = hashedPartials(w);
        double x[128];
        double sum = 0.0;
        for (int k = 0; k < 128; ++k) {
            const double theta = 6.283185307179586 * k / 128.0;
            x[k] = 0.0;
            for (int p = 1; p <= 16; ++p)
                x[k] += h.amplitude[p] * (h.isCosine[p] ? std::cos(p * theta) : std::sin(p * theta));
            sum += x[k];
        }
        double peak = 0.0;
        // Subtracting the mean and then dividing by the peak reproduces the zero-mean, unit-peak
        // rule that every wave in the bank obeys.
        for (double& v : x) {
            v -= sum / 128.0;
            peak = std::fmax(peak, std::fabs(v));
        }
        for (int k = 0; k < 128; ++k)
            ASSERT_NEAR(b.waves[w][k], x[k] / peak, 1e-6) << "wave " << w << " sample " << k;
        ++checked;
    }
    EXPECT_EQ(checked, 15);
}

// The named slots in the SPECTRUM family carry no trace of the hashed partials: they equal the
// resynthesis of their recipe alone.
TEST(WaveBankSpectrum, NamedSlotIsPureRecipe) {
    // The spectrum layout, as read below, keeps the sine amplitude of harmonic h at index h and
    // the cosine amplitude at index 64 + h, for h = 1..63.
    const HarmonicSpectrum spec = experimentWaveSpectrum(7); // EXPERIMENT 8, slot 76
    double x[128];
    double sum = 0.0;
    for (int k = 0; k < 128; ++k) {
        const double theta = 6.283185307179586 * k / 128.0;
        x[k] = 0.0;
        for (int h = 1; h <= 63; ++h)
            x[k] += spec[64 + h] * std::cos(h * theta) + spec[h] * std::sin(h * theta);
        sum += x[k];
    }
    double peak = 0.0;
    for (double& v : x) {
        v -= sum / 128.0;
        peak = std::fmax(peak, std::fabs(v));
    }
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(sharedBank().waves[76][k], x[k] / peak, 1e-6) << k;
}

// ---------------------------------------------------------------------------------------------
// Named-wave spectra

std::vector<int> nonZeroEntries(const HarmonicSpectrum& s) {
    // Indices come back in ascending order, so sine harmonics appear first, followed by cosine
    // entries as 64 + h.
    std::vector<int> idx;
    for (int i = 0; i < 128; ++i)
        if (s[i] != 0.0)
            idx.push_back(i);
    return idx;
}

TEST(WaveSpectra, SparseRecipes) {
    // EXPERIMENT 10: six sines at 1, 2, 4, 8, 16, 32 falling by 1/1.4 each.
    const HarmonicSpectrum e10 = experimentWaveSpectrum(9);
    // All six entries lie below 64, so all six are sines; entry 2^j must equal 1.4^-j, for example
    // 1/1.96 at index 4.
    EXPECT_EQ(nonZeroEntries(e10), (std::vector<int>{1, 2, 4, 8, 16, 32}));
    for (int j = 0; j <= 5; ++j)
        EXPECT_NEAR(e10[1 << j], std::pow(1.4, -j), 1e-15);

    // METAL 1: sine 1 and the sines of the 18 primes up to 61.
    const std::vector<int> primes = {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61};
    // The list holds 19 indices, harmonic 1 and the 18 primes, all below 64, so METAL 1 has sines
    // only.
    EXPECT_EQ(nonZeroEntries(metalWaveSpectrum(0)), primes);

    // BRIGHT 10: nothing at multiples of 3.
    const HarmonicSpectrum b10 = brightWaveSpectrum(9);
    for (int h = 3; h <= 63; h += 3) {
        EXPECT_EQ(b10[h], 0.0);
        EXPECT_EQ(b10[64 + h], 0.0);
    }
    // Harmonic 62 is not a multiple of 3, and its entry is exactly 1/62.
    EXPECT_NEAR(b10[62], 1.0 / 62, 1e-15);

    // SOFT 11: multiples of 3 in cosine, the other 14 harmonics up to 20 in sine.
    const HarmonicSpectrum s11 = softWaveSpectrum(10);
    for (int h = 1; h <= 20; ++h) {
        const bool third = h % 3 == 0;
        EXPECT_EQ(s11[h] != 0.0, !third) << h;
        EXPECT_EQ(s11[64 + h] != 0.0, third) << h;
    }
    // There are 14 sines and 6 cosines (3, 6, ..., 18), making 20 entries, with nothing above
    // harmonic 20.
    EXPECT_EQ(nonZeroEntries(s11).size(), 20u);

    // Entries 0 and 64 stay 0 in every recipe.
    for (int r = 0; r < 13; ++r) {
        for (const HarmonicSpectrum& s : {softWaveSpectrum(r), brightWaveSpectrum(r), metalWaveSpectrum(r),
                                          experimentWaveSpectrum(r)}) {
            EXPECT_EQ(s[0], 0.0);
            EXPECT_EQ(s[64], 0.0);
        }
    }
}

TEST(WaveSpectra, OutOfRangeIndexSelectsLastRecipe) {
    // An index past either end of a category, negative or too large, gives that category's last
    // recipe.
    EXPECT_EQ(softWaveSpectrum(13), softWaveSpectrum(12));
    EXPECT_EQ(softWaveSpectrum(-1), softWaveSpectrum(12));
    EXPECT_EQ(brightWaveSpectrum(10), brightWaveSpectrum(9));
    EXPECT_EQ(brightWaveSpectrum(-7), brightWaveSpectrum(9));
    EXPECT_EQ(metalWaveSpectrum(9), metalWaveSpectrum(8));
    EXPECT_EQ(metalWaveSpectrum(-1), metalWaveSpectrum(8));
    EXPECT_EQ(experimentWaveSpectrum(11), experimentWaveSpectrum(10));
    EXPECT_EQ(experimentWaveSpectrum(-1), experimentWaveSpectrum(10));
    // Recipe 0 must differ from recipe 12, so the function is not simply returning one fixed
    // spectrum.
    EXPECT_NE(softWaveSpectrum(0), softWaveSpectrum(12));
}

// rollOff is 1 / ((h/48)^6 + 1). It is 0.5 at h = 48. At h = 24 it is 1 / (1/64 + 1) = 64/65. At h
// = 63, (63/48)^6 is about 5.11, which gives about 0.1636.
double rollOff(int h) { return 1.0 / (std::pow(h / 48.0, 6.0) + 1.0); }

TEST(WaveSpectra, ShapeAnalysisMatchesKnownFourierSeries) {
    // A pure sine: sine 1 = W(1), everything else 0 to double precision.
    const HarmonicSpectrum sine = shapeSpectrum([](double t) { return std::sin(6.283185307179586 * t); }, 63);
    EXPECT_NEAR(sine[1], rollOff(1), 1e-10);
    for (int i = 2; i < 128; ++i)
        EXPECT_NEAR(sine[i], 0.0, 1e-12) << i;
    EXPECT_EQ(sine[0], 0.0);

    // sin(3.5 sin θ) = Σ 2 J_(2k+1)(3.5) sin((2k+1)θ): each entry is the Fourier coefficient times W(h).
    const HarmonicSpectrum folded = experimentWaveSpectrum(0);
    for (int h : {1, 3, 5, 7, 9}) {
        // std::cyl_bessel_j is the C++17 Bessel function of the first kind. Only odd sine terms
        // appear in this series, so the even harmonics and all cosines must be zero.
        EXPECT_NEAR(folded[h], 2.0 * std::cyl_bessel_j(static_cast<double>(h), 3.5) * rollOff(h), 1e-12) << h;
        EXPECT_NEAR(folded[h + 1], 0.0, 1e-12) << h + 1;
        EXPECT_NEAR(folded[64 + h], 0.0, 1e-12) << h;
    }

    EXPECT_DOUBLE_EQ(rollOff(48), 0.5);
    EXPECT_NEAR(rollOff(63), 0.1636, 5e-5);
    EXPECT_NEAR(rollOff(24), 64.0 / 65.0, 1e-15);
}

TEST(WaveSpectra, AnalysisCountLimitsHarmonics) {
    const struct {
        HarmonicSpectrum s;
        int count;
    } cases[] = {{experimentWaveSpectrum(1), 48}, {experimentWaveSpectrum(10), 48}, {experimentWaveSpectrum(2), 40}};
    for (const auto& c : cases) {
        bool anyAtCount = false;
        for (int h = 1; h <= 63; ++h) {
            // Above the limit, both the sine and the cosine entries must be exactly zero.
            if (h > c.count) {
                EXPECT_EQ(c.s[h], 0.0) << h;
                EXPECT_EQ(c.s[64 + h], 0.0) << h;
            }
        }
        // At least one of the four harmonics up to the limit must be non-zero, so the limit is
        // actually reached and not cut lower.
        for (int h = c.count - 3; h <= c.count; ++h)
            anyAtCount = anyAtCount || c.s[h] != 0.0 || c.s[64 + h] != 0.0;
        EXPECT_TRUE(anyAtCount) << "count " << c.count;
    }
}

// ---------------------------------------------------------------------------------------------
// Construction

TEST(WaveBankBuild, AllocatesNothing) {
    // The bank is built by placement new into aligned raw storage, so the object's own memory is
    // not a heap allocation. Only allocations made inside the constructor are counted.
    alignas(WaveBank) unsigned char storage[sizeof(WaveBank)];
    allocationCount = 0;
    // Counting is switched on only around the constructor; because the flag is thread-local, gtest
    // work on other threads cannot add to the count.
    countingAllocations = true;
    WaveBank* bank = new (storage) WaveBank();
    countingAllocations = false;
    EXPECT_EQ(allocationCount, 0);
    // A fresh bank must match the shared one byte for byte, so its construction is deterministic.
    EXPECT_EQ(std::memcmp(bank->waves, sharedBank().waves, sizeof(bank->waves)), 0);
    // Storage obtained through placement new needs an explicit destructor call and no delete.
    bank->~WaveBank();
}

TEST(WaveBankBuild, SeveralThreadsAtOnceBuildIdenticalBanks) {
    const WaveBank& reference = sharedBank();
    constexpr int threadCount = 6;
    // Each thread writes only its own element, and join() completes before any element is read, so
    // the reads below see the finished banks.
    std::vector<std::unique_ptr<WaveBank>> banks(threadCount);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            // Each thread announces itself and then spins until all six have started, so the six
            // constructions overlap in time.
            ready.fetch_add(1);
            while (ready.load() < threadCount) {
            }
            banks[i] = std::make_unique<WaveBank>();
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const auto& b : banks)
        EXPECT_EQ(std::memcmp(b->waves, reference.waves, sizeof(reference.waves)), 0);

    // A copy is a plain copy of the samples.
    const WaveBank copy = reference;
    EXPECT_EQ(std::memcmp(copy.waves, reference.waves, sizeof(copy.waves)), 0);
}

} // namespace
