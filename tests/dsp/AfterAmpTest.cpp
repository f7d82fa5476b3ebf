/*
 * Tests the stage that runs after the amplifier: the DIST gain curve and its filter taps, and that
 * the block path and the per-sample path of DistStage give the same output and state. It also
 * checks that harmonics grow with the amount while fold-back stays well below a clip at the base
 * rate, that small signals pass linearly and loud ones stay bounded, and how growl level
 * compensation and turning DIST off behave. renderDist feeds a steady sine through CharacterStage
 * block by block, and analyse measures its power bin by bin with a direct DFT.
 */
#include "character/AfterAmp.h"
#include "character/CharacterStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora::dsp;

namespace {

constexpr double pi = 3.14159265358979323846;

TEST (DistGain, TablePointsAndLogInterpolation)
{
    const double amounts[] = { 0.0, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.85, 1.0 };
    const double gains[] = { 1.0, 1.0, 1.012, 1.04, 1.096, 1.486, 2.536, 4.75, 8.78, 15.4, 30.7, 36.8 };
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR (distGain (amounts[k]), gains[k], 1e-12 * gains[k]) << amounts[k];
    // Amounts outside the table clamp to its end values.
    EXPECT_EQ (distGain (-0.5), 1.0);
    EXPECT_EQ (distGain (2.0), 36.8);
    // 0.775 lies midway between 0.7 and 0.85, so log interpolation gives the geometric mean of
    // 15.4 and 30.7, about 21.74.
    EXPECT_NEAR (distGain (0.775), std::sqrt (15.4 * 30.7), 1e-9);
    // Both neighbours of 0.025 have gain 1.0, so interpolation leaves it at 1.0.
    EXPECT_NEAR (distGain (0.025), 1.0, 1e-15);

    double sum = 0.0;
    for (double h : distFirTaps)
        sum += h;
    // Taps that sum to one give the filter unity gain at DC.
    EXPECT_NEAR (sum, 1.0, 2e-9);
}

std::vector<double> sine (int n, double freq, double rate, double amplitude)
{
    std::vector<double> v (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t> (i)] = amplitude * std::sin (2.0 * pi * freq * i / rate);
    return v;
}

TEST (DistStage, BlockPathMatchesSamplePathForEveryLength)
{
    // The input has 384 samples. Where n does not divide it (47 leaves 8), neither path processes
    // the tail, and both outputs keep their zeros there.
    for (int n : { 1, 3, 7, 8, 15, 16, 17, 32, 47, 64 })
        for (double amount : { 0.05, 0.3, 1.0 })
        {
            DistStage block, single;
            const std::vector<double> in = sine (6 * 64, 997.0, 48000.0, 0.2);
            std::vector<double> outBlock (in.size()), outSingle (in.size());
            for (std::size_t start = 0; start + static_cast<std::size_t> (n) <= in.size(); start += static_cast<std::size_t> (n))
            {
                block.processBlock (in.data() + start, outBlock.data() + start, n, amount);
                for (int i = 0; i < n; ++i)
                    outSingle[start + static_cast<std::size_t> (i)] = single.processSample (in[start + static_cast<std::size_t> (i)], amount);
            }
            for (std::size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR (outBlock[i], outSingle[i], 1e-15) << "n " << n << " amount " << amount << " at " << i;
            // After equal output, the filter history and the ring read from ringIndex must also
            // match. The ring's two 32-entry halves must hold the same values.
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ (block.history[k], single.history[k]);
            for (int m = 0; m < 32; ++m)
            {
                EXPECT_EQ (block.ring[(block.ringIndex + m) % 32], single.ring[(single.ringIndex + m) % 32]);
                EXPECT_EQ (block.ring[m], block.ring[m + 32]);
            }
        }

    // At amount 0 the sample passes unchanged and the history is not written.
    DistStage untouched;
    untouched.history[0] = 0.5;
    EXPECT_EQ (untouched.processSample (0.25, 0.0), 0.25);
    EXPECT_EQ (untouched.history[0], 0.5);
}

// Renders a steady sine through the after-amplifier stage with DIST held at amount.
std::vector<float> renderDist (double amount, double freq, double rate, double amplitude, int blocks)
{
    CharacterStage stage;
    stage.settings.dist = static_cast<float> (amount);
    stage.prepare (rate);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        float post[blockSize];
        for (int i = 0; i < blockSize; ++i)
            post[i] = static_cast<float> (amplitude * std::sin (2.0 * pi * freq * (b * blockSize + i) / rate));
        stage.processAfterAmp (post);
        out.insert (out.end(), post, post + blockSize);
    }
    return out;
}

// Power of a single DFT bin over n samples. Each call costs n steps, so analyse costs about 2400
// times n.
double binPower (const std::vector<float>& x, std::size_t start, std::size_t n, std::size_t bin)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double w = 2.0 * pi * static_cast<double> (bin * i) / static_cast<double> (n);
        re += x[start + i] * std::cos (w);
        im -= x[start + i] * std::sin (w);
    }
    return re * re + im * im;
}

struct Spectrum { double fundamental, harmonics, aliases; };

// 4800 points at 48 kHz: 10 Hz bins, every harmonic and every fold-back of a multiple of 10 Hz lands on a bin.
Spectrum analyse (const std::vector<float>& x, std::size_t start, std::size_t fundamentalBin)
{
    const std::size_t n = 4800;
    Spectrum s { 0.0, 0.0, 0.0 };
    // DC is skipped. Every bin that is not a multiple of the fundamental bin counts as alias,
    // noise included.
    for (std::size_t bin = 1; bin < n / 2; ++bin)
    {
        const double p = binPower (x, start, n, bin);
        if (bin == fundamentalBin)
            s.fundamental = p;
        else if (bin % fundamentalBin == 0)
            s.harmonics += p;
        else
            s.aliases += p;
    }
    return s;
}

TEST (DistStage, HarmonicsRiseWithAmountWhileAliasingStaysLow)
{
    const double rate = 48000.0;
    // For example, the 19th harmonic at 25270 Hz folds to 22730 Hz. That is bin 2273, which is not
    // a multiple of 133.
    const double freq = 1330.0;  // bin 133: its upper harmonics fold back between the harmonics
    // Fold-back limits: a hard clip at 4x leaves only harmonics above the 4x rate folding into the band,
    // so the heavier the drive (the squarer the wave), the closer it gets to the roughly -30 dB of a square.
    struct Case { double amount, aliasLimitDb; };
    const Case cases[] = { { 0.1, -100.0 }, { 0.3, -60.0 }, { 0.5, -45.0 }, { 0.7, -35.0 }, { 1.0, -32.0 } };
    double lastRatio = -1.0;
    for (const Case& c : cases)
    {
        const std::vector<float> y = renderDist (c.amount, freq, rate, 0.5, 200);
        // Starting at sample 1000 keeps the stage's start-up out of the 4800-point window.
        const Spectrum s = analyse (y, 1000, 133);
        const double ratio = s.harmonics / s.fundamental;
        if (lastRatio >= 0.0)
        {
            // Each step up in amount must raise the harmonic-to-fundamental ratio by more than 2%.
            EXPECT_GT (ratio, 1.02 * lastRatio) << c.amount;
            EXPECT_GT (ratio, 1e-3) << c.amount;
        }
        lastRatio = ratio;
        // Alias power in dB relative to everything that belongs to the tone.
        EXPECT_LT (10.0 * std::log10 (s.aliases / (s.fundamental + s.harmonics)), c.aliasLimitDb) << c.amount;
    }
    EXPECT_GT (lastRatio, 0.15);  // close to a square's 0.2 within the band

    // The same clip at the base rate with no oversampling folds back far more.
    std::vector<float> naive (9600);
    const double gain = distGain (1.0);
    for (std::size_t i = 0; i < naive.size(); ++i)
    {
        const double v = gain * 0.5 * std::sin (2.0 * pi * freq * i / rate) * distSignalScale;
        naive[i] = static_cast<float> (std::clamp (v, -distClipLevel, distClipLevel) / distSignalScale);
    }
    const Spectrum n = analyse (naive, 1000, 133);
    const Spectrum o = analyse (renderDist (1.0, freq, rate, 0.5, 200), 1000, 133);
    const double naiveAliasDb = 10.0 * std::log10 (n.aliases / n.fundamental);
    const double oversampledAliasDb = 10.0 * std::log10 (o.aliases / o.fundamental);
    // Oversampling must cut the alias power by more than 12 dB.
    EXPECT_LT (oversampledAliasDb, naiveAliasDb - 12.0) << naiveAliasDb << " " << oversampledAliasDb;
}

TEST (DistStage, SmallSignalsPassLinearlyWithTheFilterDelay)
{
    // Amount 0.2: fully wet, gain 1.096, nothing near the clip level.
    const double rate = 48000.0, freq = 200.0, amplitude = 0.1;
    const std::vector<float> y = renderDist (0.2, freq, rate, amplitude, 40);
    double worst = 0.0;
    for (std::size_t i = 200; i < y.size(); ++i)
    {
        // At gain 1.096 the output is the input delayed by 4.25 samples. Starting at sample 200
        // skips the settling.
        const double expected = 1.096 * amplitude * std::sin (2.0 * pi * freq * (static_cast<double> (i) - 4.25) / rate);
        worst = std::max (worst, std::abs (y[i] - expected));
    }
    // The tolerance works out to about 1.1e-4 in absolute terms.
    EXPECT_LT (worst, 1e-4 * amplitude * 1.096 * 10.0);
}

TEST (DistStage, LoudSignalAtFullAmountIsBounded)
{
    const std::vector<float> y = renderDist (1.0, 100.0, 48000.0, 4.0, 200);
    float peak = 0.0f;
    for (float v : y)
        peak = std::max (peak, std::abs (v));
    double tapMagnitude = 0.0;
    for (double h : distFirTaps)
        tapMagnitude += std::abs (h);
    // A FIR whose inputs are bounded by the clip level cannot exceed that level times the sum of
    // its tap magnitudes. The bound is then scaled back out of the signal units.
    EXPECT_LE (peak, distClipLevel * tapMagnitude / distSignalScale + 1e-6);
    EXPECT_GT (peak, 0.6f);  // a clipped square with the filter's overshoot
}

TEST (AfterAmp, GrowlCompensationAloneScalesAndRampsOneBlock)
{
    CharacterStage stage;
    stage.settings.resonance = 0.5f;
    stage.prepare (48000.0);
    // prepare starts the compensation at 1 even with resonance set.
    EXPECT_EQ (stage.levelComp, 1.0);

    stage.smoothGrowl = 0.4;  // as the ladder leaves it
    float post[blockSize];
    std::fill (post, post + blockSize, 1.0f);
    stage.processAfterAmp (post);
    // c = 1/((0.45 + 1)·0.8 + 1) = 1/2.16, about 0.463.
    const double c = 1.0 / ((3.0 * 0.25 * 0.6 + 1.0) * 0.8 + 1.0);
    EXPECT_FLOAT_EQ (post[blockSize - 1], static_cast<float> (c));
    // The gain ramps linearly from 1 to c across one block. That the last sample equals c requires
    // blockSize to be 32.
    for (int i = 0; i < blockSize; ++i)
        EXPECT_FLOAT_EQ (post[i], static_cast<float> (1.0 + (i + 1) * (c - 1.0) / 32.0));

    // Once settled, the next block is scaled by c throughout.
    std::fill (post, post + blockSize, 0.5f);
    stage.processAfterAmp (post);
    for (float v : post)
        EXPECT_FLOAT_EQ (v, static_cast<float> (0.5 * c));

    // A note start takes the settled value at once.
    stage.settings.growl = 0.4f;
    // With growl at 0.4, a note start sets levelComp straight to the value for resonance 0.5.
    stage.resetForNote();
    EXPECT_EQ (stage.levelComp, growlLevelCompensation (0.5f, 0.4f));
}

TEST (AfterAmp, DistTurnedOffGlidesOutAndClearsItsState)
{
    CharacterStage stage;
    stage.settings.dist = 0.5f;
    stage.prepare (48000.0);
    float post[blockSize];
    for (int b = 0; b < 20; ++b)
    {
        std::fill (post, post + blockSize, 0.3f);
        stage.processAfterAmp (post);
    }
    stage.settings.dist = 0.0f;
    // The cap of 1000 blocks stops the loop if smoothDist never reaches zero.
    int blocks = 0;
    while (stage.smoothDist > 0.0 && blocks < 1000)
    {
        std::fill (post, post + blockSize, 0.3f);
        stage.processAfterAmp (post);
        ++blocks;
    }
    // ln(0.5 / 1e-4) time constants of 10 ms.
    EXPECT_NEAR (blocks * blockSize / 48000.0, 0.01 * std::log (0.5 / 1e-4), 0.001);
    // Once the glide ends, the filter history is cleared, and the next block passes the input
    // exactly.
    for (double h : stage.distStage.history)
        EXPECT_EQ (h, 0.0);
    std::fill (post, post + blockSize, 0.3f);
    stage.processAfterAmp (post);
    for (float v : post)
        EXPECT_EQ (v, 0.3f);
}

} // namespace
