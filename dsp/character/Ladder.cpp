/*
 * Models the character ladder: a four-stage filter with saturating stages and a saturated feedback
 * path, solved one step at a time for up to 16 voices at once. LadderState::tune turns cutoff,
 * resonance and ladder rate into coefficients through lookup tables and two calibration grids, and
 * caches them until one of the three changes. The batch kernel loads each voice into one lane and
 * retunes every eight samples. Per sample it smooths the knobs, shapes growl and runs the
 * oversampled solver, then writes back state, ladderOut and, where growl acts, the shaped input.
 * Kernels exist per instruction set and batch size, and runLadderBatch calls the one selected at
 * start-up or by the test hook.
 */
#include "character/Ladder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <utility>

#include <immintrin.h>

#include "Block.h"
#include "character/CharacterStage.h"

namespace velmora::dsp {

namespace {

// Clamped piecewise-linear lookup over ascending breakpoints.
template <std::size_t Size>
double lookupLinear(const double (&inputs)[Size], const double (&values)[Size], double x)
{
    // Anything not above the first breakpoint, NaN included, gives the first value; anything at or
    // past the last breakpoint gives the last value.
    if (!(x > inputs[0]))
        return values[0];
    if (x >= inputs[Size - 1])
        return values[Size - 1];
    std::size_t i = 1;
    // Stops at the first breakpoint not below x, which exists because x is below the last
    // breakpoint here.
    while (inputs[i] < x)
        ++i;
    // Example: feedback at resonance 0.55 lies between 0.5 and 0.6 and gives 2.36 + 0.47 × 0.5 =
    // 2.595.
    return values[i - 1] + (values[i] - values[i - 1]) * (x - inputs[i - 1]) / (inputs[i] - inputs[i - 1]);
}

// Feedback gain by resonance 0..1; ladderFeedbackGain adds ladderResonanceBump on top.
constexpr double feedbackInputs[] = {0, 0.25, 0.5, 0.6, 0.7, 0.75, 0.78, 0.8, 0.82, 0.85, 0.9, 0.95, 1};
constexpr double feedbackValues[] = {0, 1.07, 2.36, 2.83, 3.55, 3.82, 4.08, 4.21, 4.35, 4.56, 4.92, 5.27, 5.68};

// Cents added to the tuning, by resonance; the value is zero up to 0.6.
constexpr double resonanceCentsInputs[] = {0.6, 0.8, 0.85, 0.9, 0.95, 1};
constexpr double resonanceCentsValues[] = {0, -3.5, -2.3, -1.4, -0.6, 0.1};

// Cents correction by log2 of the frequency; tune applies it only to offset frequencies of 5900 Hz
// and up.
constexpr double highCentsInputs[] = {3.3219, 4.3395, 4.9605, 5.5819, 12.5507, 13.0619, 13.6939, 14.2877};
constexpr double highCentsValues[] = {0, 0, 0, 0, 0, -1.11, -2.98, -5};

// Loss in dB by cutoff in Hz; tune turns it into the saturation scale above 1000 Hz.
constexpr double highLossInputs[] = {1000, 1507, 2322, 3581, 5529, 8551, 13252, 20569};
constexpr double highLossValues[] = {0, 0.08, 0.13, 0.22, 0.34, 0.53, 0.81, 1.26};

// Start level in dB by log2 of the cutoff, applied once per note through the start impulse.
constexpr double levelCompInputs[] = {3.7173, 4.0276, 4.3395, 4.9605, 5.5819, 6.8248};
constexpr double levelCompValues[] = {8.3, 3.2, 2.6, -4.3, -4.2, -6.3};

// Calibration grids: rows by log2 frequency, columns by resonance, in cents.
constexpr int gridRows = 10;
// tune places a point on these axes with findSegment and clamps it to the outer cells at either
// end.
constexpr int gridColumns = 20;
constexpr double gridRowAxis[gridRows] = {4.95957,  5.58165,  8.06806,  9.31181,  10.55733,
                                          11.18104, 11.80625, 12.43269, 13.06044, 13.68687};
constexpr double gridColumnAxis[gridColumns] = {0,    0.5,  0.6,  0.65, 0.7,  0.72, 0.74, 0.76, 0.78, 0.8,
                                                0.82, 0.84, 0.86, 0.88, 0.9,  0.92, 0.94, 0.96, 0.98, 1};

// Measured at a ladder rate of 96000 Hz.
constexpr double gridA[gridRows][gridColumns] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, -3.13, -3.13, -3.13, -3.13, -0.15, 2.76, 2.13, -1.81, -1.35, -0.9, -0.45, 0, 0.04, 0.04, 0.05, 0.03, 0.01, 0.01, -0.01},
    {0, -3.13, -3.13, -3.13, -3.13, -0.15, 2.76, 2.13, -1.81, -1.35, -0.9, -0.45, 0, 0.04, 0.04, 0.05, 0.03, 0.01, 0.01, -0.01},
    {0, -1.29, -1.29, -1.29, -1.29, -1.29, 1.78, 1, -2.92, -2.34, -1.76, -1.19, -0.61, -0.46, -0.34, -0.22, -0.13, -0.03, 0.09, 0.18},
    {0, -7.76, -7.76, -7.76, -7.76, -4.85, -1.77, -2.48, -6.38, -5.51, -4.64, -3.76, -2.89, -2.48, -2.1, -1.71, -1.35, -0.99, -0.61, -0.26},
    {0, -9.81, -9.81, -9.81, -9.81, -7.09, -4.42, -5.07, -8.97, -7.83, -6.68, -5.54, -4.4, -3.75, -3.13, -2.51, -1.91, -1.3, -0.69, -0.09},
    {0, -14.3, -14.3, -14.3, -14.3, -11.73, -8.78, -9.42, -13.24, -11.69, -10.14, -8.59, -7.03, -6.02, -5.04, -4.06, -3.1, -2.13, -1.15, -0.23},
    {0, -20.82, -20.82, -20.82, -20.82, -17.99, -14.96, -15.29, -18.92, -16.84, -14.75, -12.66, -10.57, -9.06, -7.57, -6.1, -4.61, -3.14, -1.66, -0.14},
    {0, -26.41, -26.41, -26.41, -26.41, -26.41, -23.62, -23.39, -27.61, -24.57, -21.53, -18.49, -15.45, -13.2, -10.99, -8.76, -6.55, -4.32, -2.11, 0.08},
    {0, -37.4, -37.4, -37.4, -37.4, -37.4, -37.13, -36.85, -36.57, -32.79, -29, -25.22, -21.44, -18.27, -15.1, -12.09, -9.11, -6.14, -3.51, -0.44},
};

// Measured at a ladder rate of 192000 Hz.
constexpr double gridB[gridRows][gridColumns] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, -3.23, -3.23, -3.23, -3.23, -0.16, 2.68, 2.02, -1.91, -1.5, -1.1, -0.69, -0.29, -0.29, -0.33, -0.37, -0.43, -0.49, -0.53, -0.6},
    {0, -3.23, -3.23, -3.23, -3.23, -0.16, 2.68, 2.02, -1.91, -1.5, -1.1, -0.69, -0.29, -0.29, -0.33, -0.37, -0.43, -0.49, -0.53, -0.6},
    {0, -1.24, -1.24, -1.24, -1.24, -1.24, 1.6, 0.87, -3.06, -2.59, -2.12, -1.65, -1.18, -1.13, -1.12, -1.09, -1.1, -1.1, -1.09, -1.09},
    {0, -7.71, -7.71, -7.71, -7.71, -4.92, -2.05, -2.7, -6.61, -5.99, -5.38, -4.76, -4.15, -3.97, -3.82, -3.66, -3.54, -3.4, -3.26, -3.14},
    {0, -10.23, -10.23, -10.23, -10.23, -7.54, -4.74, -5.43, -9.28, -8.54, -7.79, -7.05, -6.3, -6, -5.73, -5.46, -5.21, -4.96, -4.7, -4.45},
    {0, -15.23, -15.23, -15.23, -15.23, -12.17, -9.23, -9.8, -13.57, -12.62, -11.68, -10.74, -9.8, -9.32, -8.87, -8.42, -8, -7.57, -7.14, -6.72},
    {0, -21.91, -21.91, -21.91, -21.91, -18.68, -15.65, -16.09, -19.66, -18.44, -17.22, -15.99, -14.77, -14.03, -13.33, -12.62, -11.94, -11.25, -10.57, -9.9},
    {0, -27.9, -27.9, -27.9, -27.9, -27.9, -24.93, -24.58, -27.45, -25.86, -24.27, -22.68, -21.09, -19.99, -18.93, -17.88, -16.85, -15.8, -14.83, -13.85},
    {0, -37.3, -37.3, -37.3, -37.3, -37.3, -37.3, -36.94, -36.58, -34.78, -32.98, -31.19, -29.39, -27.79, -26.28, -24.73, -23.26, -21.83, -20.4, -19.08},
};

// Segment of an ascending axis holding x (x strictly inside the axis): the first i whose next value is >= x.
template <std::size_t Size>
void findSegment(const double (&axis)[Size], double x, int32_t& index, double& fraction)
{
    // Requires axis[0] < x < axis[Size - 1]; otherwise the loop could run past the end. tune
    // handles both ends before calling.
    int i = 0;
    while (axis[i + 1] < x)
        ++i;
    index = i;
    fraction = (x - axis[i]) / (axis[i + 1] - axis[i]);
}

double gridValue(const double (&grid)[gridRows][gridColumns], int row, double rowFraction, int column,
                 double columnFraction)
{
    // Bilinear: interpolate along the column within rows row and row + 1, then between the two
    // rows.
    const double low = grid[row][column] + (grid[row][column + 1] - grid[row][column]) * columnFraction;
    const double high =
        grid[row + 1][column] + (grid[row + 1][column + 1] - grid[row + 1][column]) * columnFraction;
    return low + (high - low) * rowFraction;
}

// 2^(-0.4 E) for E = 0..63: seeds the conductance's Newton iteration by the exponent of 1 + p.
const std::array<double, 64> conductanceScale = [] {
    // Entry E is the 2^E part of a^(-0.4), since (m·2^E)^(-0.4) = m^(-0.4)·2^(-0.4E).
    std::array<double, 64> table{};
    for (int e = 0; e < 64; ++e)
        table[e] = std::pow(2.0, -0.4 * e);
    return table;
}();

inline double conductance(double z)
{
    // Computes p = z^2.5 as sqrt(z)·z² and returns about (1 + p)^(-0.4).
    const double p = std::sqrt(z) * (z * z);
    // Below z = 0.25, p stays under 0.03125, where the first five binomial terms of (1 + p)^(-0.4)
    // suffice.
    if (z < 0.25) {
        const double p2 = p * p;
        const double p3 = p2 * p;
        const double p4 = p2 * p2;
        return 1.0 - 0.4 * p + 0.28 * p2 - 0.224 * p3 + 0.1904 * p4;
    }
    const double a = 1.0 + p;
    // a = m 2^E with 1 <= m < 2, read from the bits (exact, like frexp, without the call); a >= 1 is normal.
    const auto bits = std::bit_cast<std::uint64_t>(a);
    // a ≥ 1, so e is at least 0; from 64 on the seed table ends and the library power is used
    // instead.
    const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    if (e >= 64)
        return 1.0 / std::pow(a, 0.4);
    const double mantissa = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    // The cubic in t = m - 1.5 approximates m^(-0.4) on [1, 2); at t = 0 it gives 0.85, close to
    // 1.5^(-0.4) ≈ 0.8503.
    const double t = mantissa - 1.5;
    double y = (0.8500092057430209 - 0.22658093314364924 * t + 0.11447744814212055 * (t * t) -
                0.06153277612297284 * (t * t * t)) *
               conductanceScale[static_cast<std::size_t>(e)];
    const double a2 = a * a;
    // Newton steps on y^(-5) = a²: each y(6 - y⁵a²)/5 moves toward the fixed point y = a^(-0.4).
    for (int n = 0; n < 3; ++n) {
        const double y2 = y * y;
        const double y5 = y2 * y2 * y;
        y = y * (6.0 - y5 * a2) * 0.2;
    }
    return y;
}

inline double pade(double z)
{
    // Half the argument is clamped to ±4.5, so inputs beyond ±9 give the same value as ±9.
    const double a = std::clamp(z * 0.5, -4.5, 4.5);
    const double s = a * a;
    // n/d is a rational approximation of tanh(a); the return applies tanh 2a = 2 tanh a / (1 +
    // tanh² a), which equals 2nd / (n² + d²).
    const double n = a * (((s + 378.0) * s + 17325.0) * s + 135135.0);
    const double d = ((28.0 * s + 3150.0) * s + 62370.0) * s + 135135.0;
    return 2.0 * n * d / (n * n + d * d);
}

// 2^0.001: a constant +1.2 cent offset measured on the whole range.
const double centOffset = std::exp2(0.001);

inline double flushTiny(double x) { return std::fabs(x) < 1e-30 ? 0.0 : x; }

// Internal scale of the ladder: the voice's units times this keep the stages in their musical range.
constexpr double ladderScale = 0.236;

} // namespace

double ladderResonanceBump(double x)
{
    // Two triangles over resonance: height 0.1 peaking at 0.6 across 0.5..0.7, and height 0.05
    // peaking at 0.75 across 0.7..0.78. For example, 0.55 gives 0.05.
    double t1 = 0.0;
    if (x > 0.5 && x < 0.7)
        t1 = x < 0.6 ? (x - 0.5) / (0.6 - 0.5) : (0.7 - x) / (0.7 - 0.6);
    double t2 = 0.0;
    if (x > 0.7 && x < 0.78)
        t2 = x < 0.75 ? (x - 0.7) / (0.75 - 0.7) : (0.78 - x) / (0.78 - 0.75);
    return 0.1 * t1 + 0.05 * t2;
}

double ladderFeedbackGain(double resonance)
{
    // At resonance 0.6 this gives 2.83 + 0.1 = 2.93.
    return lookupLinear(feedbackInputs, feedbackValues, resonance) + ladderResonanceBump(resonance);
}

double ladderResonanceCents(double resonance)
{
    return lookupLinear(resonanceCentsInputs, resonanceCentsValues, resonance);
}

double ladderHighCentsCorrection(double log2Hz) { return lookupLinear(highCentsInputs, highCentsValues, log2Hz); }

double ladderHighFreqLossDb(double frequencyHz) { return lookupLinear(highLossInputs, highLossValues, frequencyHz); }

double ladderLevelCompensationDb(double log2Hz) { return lookupLinear(levelCompInputs, levelCompValues, log2Hz); }

double ladderLevelLaw(double r)
{
    // In dB: flat up to 0.3, falling linearly to -5 at 0.63, then rising by 0.5 to -4.5 at 1.
    // Resonance 0.465 gives -2.5.
    if (r <= 0.3)
        return 0.0;
    if (r <= 0.63)
        return (r - 0.3) * -5.0 / 0.33;
    return (r - 0.63) * 0.5 / 0.37 - 5.0;
}

double padeTanh(double z) { return pade(z); }

double ladderConductance(double z) { return conductance(z); }

const LadderCoefficients* LadderState::tune(double f, double res, double rate)
{
    // The cache compares exactly. It has three layers: terms that depend only on the rate, terms
    // that depend only on the resonance, and the frequency path that uses both.
    if (!(f == lastFrequency && res == lastResonance && rate == lastRate)) {
        if (rate != lastRate) {
            lastRate = rate;
            inverseRate = 1.0 / rate;
            // Cutoff ceiling: 0.47 of the rate, at most 20600 Hz.
            maxFrequency = std::min(rate * 0.47, 20600.0);
            referenceTan = std::tan(inverseRate * 0.031415926535897934);
            // Grid blend: 0 at or below a ladder rate of 96000 (gridA only) and 1 at 192000 (gridB
            // only); 144000 gives log2 1.5 ≈ 0.585.
            rateBlend = std::clamp(std::log2(rate * 0.5 / 48000.0), 0.0, 1.0);
            maxWarpFrequency = 0.49 / inverseRate;
        }
        if (res != lastResonance) {
            lastResonance = res;
            // Tables and grids use the clamped resonance, while the cache compares the raw one.
            const double r = std::clamp(res, 0.0, 1.0);
            const double k = ladderFeedbackGain(r);
            const double bump = ladderResonanceBump(r);
            feedbackGain = k;
            // When the bump contributes, the cutoff is later scaled by the fourth root of the
            // unbumped share of the gain; otherwise it is scaled by 1.
            bumpFactor = (bump != 0.0 && k > bump) ? std::pow((k - bump) / k, 0.25) : 1.0;
            resonanceCents = ladderResonanceCents(r);
            // Example: k = 2.36 gives 1.6136 × 1.6466 ≈ 2.657.
            inputGain = (k * 0.26 + 1.0) * (k * 0.274 + 1.0);
            // Resonances 0 and 1 sit on the axis ends, which findSegment must not receive.
            if (r <= 0.0) {
                resonanceIndex = 0;
                resonanceFraction = 0.0;
            } else if (r >= 1.0) {
                resonanceIndex = gridColumns - 2;
                resonanceFraction = 1.0;
            } else {
                findSegment(gridColumnAxis, r, resonanceIndex, resonanceFraction);
            }
        }

        lastFrequency = f;
        // Below 1 Hz the cutoff becomes 1 Hz, and it is capped at maxFrequency.
        const double fc = f < 1.0 ? 1.0 : std::min(maxFrequency, f);
        // A new frequency invalidates the start level, which depends on the clamped cutoff.
        startLevelValid = false;
        clampedFrequency = fc;
        coefficients.feedback = feedbackGain;

        double o = centOffset * fc * bumpFactor;
        // Above 5900 Hz, the high-cents correction bends the offset frequency before the grid
        // lookup.
        if (o >= 5900.0)
            o = o * std::exp2(ladderHighCentsCorrection(std::log2(std::max(o, 1.0))) / 1200.0);

        const double l = std::log2(std::max(o, 1.0));
        int32_t row = 0;
        double rowFraction = 0.0;
        if (l <= gridRowAxis[0]) {
            row = 0;
            rowFraction = 0.0;
        } else if (l >= gridRowAxis[gridRows - 1]) {
            row = gridRows - 2;
            rowFraction = 1.0;
        } else {
            findSegment(gridRowAxis, l, row, rowFraction);
        }
        const double a = gridValue(gridA, row, rowFraction, resonanceIndex, resonanceFraction);
        const double b = gridValue(gridB, row, rowFraction, resonanceIndex, resonanceFraction);
        // Grid cents blended by rate, plus the resonance cents. fw is capped at 0.49 of the rate,
        // below the tangent's pole.
        const double cents = a + (b - a) * rateBlend + resonanceCents;
        const double fw = std::min(maxWarpFrequency, std::exp2(cents / 1200.0) * o);

        // Bilinear prewarp, then a warp that keeps very low cutoffs from collapsing.
        const double bigF = std::tan(fw * 3.141592653589793 * inverseRate);
        // When bigF is far above referenceTan, warp is near 0 and h near 1, so the gain is the
        // prewarped tangent. As bigF falls toward referenceTan and below it, warp approaches π/2
        // and h approaches tan(3π/8) ≈ 2.414, dividing the gain.
        const double warp = std::atan(referenceTan / bigF);
        const double h = std::tan(warp * 0.25 + 0.7853981633974483);
        coefficients.integratorGain = bigF / h;
        // Example: 2322 Hz has a loss of 0.13 dB, giving a saturation of about 0.985.
        coefficients.saturation = fc <= 1000.0 ? 1.0 : std::pow(10.0, -ladderHighFreqLossDb(fc) / 20.0);
        coefficients.inputGain = inputGain;
    }

    // The start level is computed only while a start is pending, and once per frequency.
    if (startPending && !startLevelValid) {
        coefficients.startLevel =
            std::pow(10.0, ladderLevelCompensationDb(std::log2(std::max(clampedFrequency, 1.0))) / 20.0);
        startLevelValid = true;
    }
    return &coefficients;
}

// ---- The batch kernels -------------------------------------------------------------------------
//
// Every voice of a batch sits in one lane of fixed-size arrays, so the compiler turns the per-voice
// loops into vector code. Each lane runs exactly the scalar operations of the single-voice form, in
// the same order and without contraction; choices between two results are selects on values both
// computed, never a different evaluation. The same body is compiled for the baseline instruction set
// and for AVX2 and AVX-512: IEEE arithmetic without FMA gives the same bits on each.

namespace {

#define VELMORA_LADDER_INLINE inline __attribute__((always_inline))

struct IsaBaseline {};
struct IsaAvx2 {};
struct IsaAvx512 {};

// sqrt over M lanes. The plain library form sets errno and so stays scalar; these are the same
// correctly rounded square roots, several at a time. Each wider set hands its remainder to the narrower.
template <int M>
inline void sqrtLanes(IsaBaseline, const double* in, double* out)
{
    // Lanes are rooted in pairs by SSE2, and an odd last lane by the single-lane root instruction.
    int i = 0;
    for (; i + 2 <= M; i += 2)
        _mm_storeu_pd(out + i, _mm_sqrt_pd(_mm_loadu_pd(in + i)));
    for (; i < M; ++i)
        _mm_store_sd(out + i, _mm_sqrt_sd(_mm_setzero_pd(), _mm_load_sd(in + i)));
}

template <int M>
__attribute__((target("avx2"))) inline void sqrtLanes(IsaAvx2, const double* in, double* out)
{
    // Whole groups of four, with the remaining 0..3 lanes handed to the baseline form.
    constexpr int wide = M / 4 * 4;
    for (int i = 0; i < wide; i += 4)
        _mm256_storeu_pd(out + i, _mm256_sqrt_pd(_mm256_loadu_pd(in + i)));
    sqrtLanes<M - wide>(IsaBaseline{}, in + wide, out + wide);
}

template <int M>
__attribute__((target("avx512f"))) inline void sqrtLanes(IsaAvx512, const double* in, double* out)
{
    // For example, M = 12 runs one group of eight and hands four lanes to the AVX2 form.
    constexpr int wide = M / 8 * 8;
    for (int i = 0; i < wide; i += 8)
        _mm512_storeu_pd(out + i, _mm512_sqrt_pd(_mm512_loadu_pd(in + i)));
    sqrtLanes<M - wide>(IsaAvx2{}, in + wide, out + wide);
}

// conductanceScale[index] over M lanes (indices 0..63); as with the square roots, each wider set hands its
// remainder to the narrower.
template <int M>
inline void seedLanes(IsaBaseline, const std::uint64_t* index, double* out)
{
    for (int i = 0; i < M; ++i)
        out[i] = conductanceScale[index[i]];
}

template <int M>
__attribute__((target("avx2"))) inline void seedLanes(IsaAvx2, const std::uint64_t* index, double* out)
{
    constexpr int wide = M / 4 * 4;
    for (int i = 0; i < wide; i += 4)
        _mm256_storeu_pd(out + i,
                         _mm256_i64gather_pd(conductanceScale.data(),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + i)), 8));
    seedLanes<M - wide>(IsaBaseline{}, index + wide, out + wide);
}

template <int M>
__attribute__((target("avx512f"))) inline void seedLanes(IsaAvx512, const std::uint64_t* index, double* out)
{
    constexpr int wide = M / 8 * 8;
    for (int i = 0; i < wide; i += 8)
        _mm512_storeu_pd(out + i, _mm512_i64gather_pd(_mm512_loadu_si512(index + i), conductanceScale.data(), 8));
    seedLanes<M - wide>(IsaAvx2{}, index + wide, out + wide);
}

// Bit v set where z[v] < 0.25 (the series branch of the conductance), for W lanes.
template <int W>
inline unsigned smallMask(IsaBaseline, const double* z)
{
    unsigned mask = 0;
    int i = 0;
    for (; i + 2 <= W; i += 2)
        mask |= static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(_mm_loadu_pd(z + i), _mm_set1_pd(0.25)))) << i;
    for (; i < W; ++i)
        mask |= (z[i] < 0.25 ? 1u : 0u) << i;
    return mask;
}

template <int W>
__attribute__((target("avx2"))) inline unsigned smallMask(IsaAvx2, const double* z)
{
    constexpr int wide = W / 4 * 4;
    unsigned mask = 0;
    for (int i = 0; i < wide; i += 4)
        mask |= static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(z + i), _mm256_set1_pd(0.25), _CMP_LT_OQ))) << i;
    // Lanes past the widest multiple come from the narrower form, shifted up to their lane
    // positions.
    return mask | smallMask<W - wide>(IsaBaseline{}, z + wide) << wide;
}

template <int W>
__attribute__((target("avx512f"))) inline unsigned smallMask(IsaAvx512, const double* z)
{
    constexpr int wide = W / 8 * 8;
    unsigned mask = 0;
    for (int i = 0; i < wide; i += 8)
        mask |= static_cast<unsigned>(_mm512_cmp_pd_mask(_mm512_loadu_pd(z + i), _mm512_set1_pd(0.25), _CMP_LT_OQ)) << i;
    return mask | smallMask<W - wide>(IsaAvx2{}, z + wide) << wide;
}

// cond ? a : b for a loop over P lanes. Across lanes it is a bit mask: the compiler keeps both values
// computed, so the lane loop has no branch into which a floating-point operation could be moved,
// and vectorises. A single lane stays a plain choice, which scalar code does better.
template <int P>
VELMORA_LADDER_INLINE double pick(bool cond, double a, double b)
{
    if constexpr (P == 1) {
        return cond ? a : b;
    } else {
        // A true cond gives all ones and selects a's bits; false gives zero and selects b's bits.
        const std::uint64_t mask = -static_cast<std::uint64_t>(cond);
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                     (std::bit_cast<std::uint64_t>(b) & ~mask));
    }
}

// Lanes per batch: small batches as they are, larger ones padded to whole vectors. Padding lanes
// repeat the first voice and are never written back.
template <int N>
constexpr int lanesFor = N <= 2 ? N : (N + 3) / 4 * 4;

// 1 + p at or above 2^64 leaves the seed table: those lanes take the library power function.
constexpr double conductanceTableLimit = 18446744073709551616.0;

// Lanes per vector on each path.
constexpr int vectorWidth(IsaBaseline) { return 2; }
constexpr int vectorWidth(IsaAvx2) { return 4; }
constexpr int vectorWidth(IsaAvx512) { return 8; }

// The series branch of conductance(), with p supplied by the caller, using the same operations in
// the same order.
VELMORA_LADDER_INLINE double conductanceSeries(double p)
{
    const double p2 = p * p;
    const double p3 = p2 * p;
    const double p4 = p2 * p2;
    return 1.0 - 0.4 * p + 0.28 * p2 - 0.224 * p3 + 0.1904 * p4;
}

// The table branch of conductance() after the table read; seedLanes supplies the seed beforehand.
VELMORA_LADDER_INLINE double conductanceNewton(double a, double seed)
{
    const auto bits = std::bit_cast<std::uint64_t>(a);
    const double mantissa = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    const double t = mantissa - 1.5;
    double y = (0.8500092057430209 - 0.22658093314364924 * t + 0.11447744814212055 * (t * t) -
                0.06153277612297284 * (t * t * t)) *
               seed;
    const double a2 = a * a;
    // Three Newton steps, written out so that the lane loop has no inner loop.
    double y2 = y * y;
    double y5 = y2 * y2 * y;
    y = y * (6.0 - y5 * a2) * 0.2;
    y2 = y * y;
    y5 = y2 * y2 * y;
    y = y * (6.0 - y5 * a2) * 0.2;
    y2 = y * y;
    y5 = y2 * y2 * y;
    y = y * (6.0 - y5 * a2) * 0.2;
    return y;
}

// magnitude > 1e-15 ? conductance(z) : 1 over the W lanes of one vector, root = sqrt(z). A vector
// whose lanes all take the series computes only that; otherwise both branches are computed and
// selected per lane (two outcomes keep the branch predictable: the feedback saturator's vector
// mostly needs the table, the stages' mostly the series). Returns nonzero when a lane on the table
// path has 1 + p >= 2^64 (or NaN): the caller redoes those.
template <class Isa, int W>
VELMORA_LADDER_INLINE std::uint64_t conductanceVector(const double* __restrict z, const double* __restrict root,
                                                      const double* __restrict magnitude, double* __restrict out)
{
    // Bit v is set where lane v takes the series; with all bits set, the gather and the Newton
    // steps are skipped.
    const unsigned small = smallMask<W>(Isa{}, z);
    if (small == (1u << W) - 1) {
        for (int v = 0; v < W; ++v)
            out[v] = pick<W>(magnitude[v] > 1e-15, conductanceSeries(root[v] * (z[v] * z[v])), 1.0);
        return 0;
    }
    alignas(64) std::uint64_t index[W];
    for (int v = 0; v < W; ++v) {
        const double a = 1.0 + root[v] * (z[v] * z[v]);
        // The exponent of 1 + p is masked to 0..63 so that every lane's gather stays inside the
        // table. Lanes whose real exponent is 64 or more, or whose value is NaN, are flagged
        // below.
        index[v] = ((std::bit_cast<std::uint64_t>(a) >> 52) - 1023) & 63;
    }
    alignas(64) double seed[W];
    seedLanes<W>(Isa{}, index, seed);
    std::uint64_t beyondTable = 0;
    for (int v = 0; v < W; ++v) {
        const double p = root[v] * (z[v] * z[v]);
        const double a = 1.0 + p;
        const bool takesSeries = z[v] < 0.25;
        // Flags only table-branch lanes whose 1 + p is not below 2^64; a NaN fails that test too.
        beyondTable |=
            ~(-static_cast<std::uint64_t>(takesSeries)) & -static_cast<std::uint64_t>(!(a < conductanceTableLimit));
        const double c = pick<W>(takesSeries, conductanceSeries(p), conductanceNewton(a, seed[v]));
        // Magnitudes at or below 1e-15 get conductance 1, whatever either branch produced.
        out[v] = pick<W>(magnitude[v] > 1e-15, c, 1.0);
    }
    return beyondTable;
}

// conductance() over R rows of P lanes each (one row per saturated quantity, so that a vector
// holds the same quantity of different voices and mostly takes one branch).
template <class Isa, int R, int P>
VELMORA_LADDER_INLINE void conductanceLanes(const double* __restrict z, const double* __restrict magnitude,
                                            double* __restrict out)
{
    constexpr int M = R * P;
    // Width is capped at P. For P = 2 on AVX2, each row is one two-lane vector; for P = 12 on
    // AVX-512, each row is a vector of 8 plus a tail of 4.
    constexpr int W = vectorWidth(Isa{}) < P ? vectorWidth(Isa{}) : P;
    constexpr int tail = P % W;
    alignas(64) double root[M];
    sqrtLanes<M>(Isa{}, z, root);
    std::uint64_t beyondTable = 0;
    for (int row = 0; row < R; ++row) {
        const int base = row * P;
        int v = 0;
        for (; v + W <= P; v += W)
            beyondTable |= conductanceVector<Isa, W>(z + base + v, root + base + v, magnitude + base + v,
                                                     out + base + v);
        if constexpr (tail > 0)
            beyondTable |= conductanceVector<Isa, tail>(z + base + v, root + base + v, magnitude + base + v,
                                                        out + base + v);
    }
    // Scalar redo for the flagged lanes: table-branch lanes at or past 2^64 take 1 / (1 + p)^0.4
    // through the library power, as conductance() does.
    if (beyondTable) [[unlikely]] {
        for (int v = 0; v < M; ++v)
            if (!(z[v] < 0.25) && magnitude[v] > 1e-15) {
                const double a = 1.0 + root[v] * (z[v] * z[v]);
                if (!(a < conductanceTableLimit))
                    out[v] = 1.0 / std::pow(a, 0.4);
            }
    }
}

// The batch's solver state and the coefficients in use, one lane per voice.
template <int P>
struct SolverLanes {
    // Integrator state per stage, one row per stage and one column per voice.
    alignas(64) double stage[4][P];
    alignas(64) double conductance[5][P]; // [0]: the input/feedback saturator, [1..4]: the stages
    alignas(64) double integratorGain[P];
    alignas(64) double feedback[P];
    alignas(64) double inputGain[P];
    alignas(64) double scaleA[P]; // 1 / (2.84271 S): the stages' saturation
    alignas(64) double scaleB[P]; // 1 / (0.23689 S): the input/feedback saturation
    // Start kick added to the next solved step's input, then cleared.
    alignas(64) double impulse[P];

    void setCoefficients(int v, const LadderCoefficients& co)
    {
        integratorGain[v] = co.integratorGain;
        feedback[v] = co.feedback;
        inputGain[v] = co.inputGain;
        // Both scales divide by the saturation, so a smaller saturation raises z and saturates
        // earlier.
        scaleA[v] = 1.0 / (2.84271 * co.saturation);
        scaleB[v] = 1.0 / (0.23689 * co.saturation);
    }

    void loadState(int v, const LadderState& s)
    {
        for (int j = 0; j < 4; ++j) {
            stage[j][v] = s.stage[j];
            conductance[j + 1][v] = s.conductance[j];
        }
        // Row 0 holds the feedback saturator, so the state's per-stage conductances go to rows
        // 1..4.
        conductance[0][v] = s.feedbackConductance;
    }

    void storeState(int v, LadderState& s) const
    {
        for (int j = 0; j < 4; ++j) {
            s.stage[j] = stage[j][v];
            s.conductance[j] = conductance[j + 1][v];
        }
        s.feedbackConductance = conductance[0][v];
    }

    // Padding lanes follow lane 0.
    void padCoefficients(int from)
    {
        // Padding lanes receive lane 0's coefficients and impulse; their state was loaded from
        // voice 0 already.
        for (int v = from; v < P; ++v) {
            integratorGain[v] = integratorGain[0];
            feedback[v] = feedback[0];
            inputGain[v] = inputGain[0];
            scaleA[v] = scaleA[0];
            scaleB[v] = scaleB[0];
            impulse[v] = impulse[0];
        }
    }
};

// One solved step of all lanes; the start impulse is spent by it.
template <class Isa, int P>
VELMORA_LADDER_INLINE void solveLanes(SolverLanes<P>& L, const double* __restrict in, double* __restrict out)
{
    alignas(64) double x[P];
    alignas(64) double y[4][P];
    alignas(64) double magnitude[5][P]; // |q|, |y0| .. |y3|
    alignas(64) double z[5][P];
    alignas(64) double lastSaturation[P];

    for (int v = 0; v < P; ++v) {
        // Input gain plus the impulse, then a quarter of the sum; the impulse is zeroed, so only
        // this step sees it.
        x[v] = (in[v] * L.inputGain[v] + L.impulse[v]) * 0.25;
        L.impulse[v] = 0.0;
    }

    // Two fixed-point passes on the conductances, starting from the previous step's.
    for (int pass = 0; pass < 2; ++pass) {
        for (int v = 0; v < P; ++v) {
            const double g = L.integratorGain[v];
            const double k = L.feedback[v];
            const double cf = L.conductance[0][v];
            const double c0 = L.conductance[1][v];
            const double c1 = L.conductance[2][v];
            const double c2 = L.conductance[3][v];
            const double c3 = L.conductance[4][v];
            // Each stage is a trapezoidal integrator with gain g and its own conductance: y_j =
            // a_j·(input of stage j) + b_j, with d_j = 1 / (1 + g·c_j).
            const double d0 = 1.0 / (1.0 + g * c0);
            const double d1 = 1.0 / (1.0 + g * c1);
            const double d2 = 1.0 / (1.0 + g * c2);
            const double d3 = 1.0 / (1.0 + g * c3);
            const double a0 = g * d0;
            const double a1 = g * c0 * d1;
            const double a2 = g * c1 * d2;
            const double a3 = g * c2 * d3;
            const double b0 = L.stage[0][v] * d0;
            const double b1 = L.stage[1][v] * d1;
            const double b2 = L.stage[2][v] * d2;
            const double b3 = L.stage[3][v] * d3;
            const double bigK = k * cf * c3;
            // sigma is y3 for zero input, so y3 = a0·a1·a2·a3·u + sigma.
            const double sigma = a1 * a2 * a3 * b0 + a2 * a3 * b1 + a3 * b2 + b3;
            // Substituting that y3 into u = x(0.7 + 0.3·cf) - K·y3 solves the feedback loop
            // without a delay.
            const double u = (x[v] * (0.7 + 0.3 * cf) - bigK * sigma) / (1.0 + bigK * a0 * a1 * a2 * a3);
            const double y0 = a0 * u + b0;
            const double y1 = a1 * y0 + b1;
            const double y2 = a2 * y1 + b2;
            const double y3 = a3 * y2 + b3;
            y[0][v] = y0;
            y[1][v] = y1;
            y[2][v] = y2;
            y[3][v] = y3;
            // q is the signal the input/feedback saturator sees and sets row 0; the stage outputs
            // set rows 1..4.
            const double q = 0.3 * x[v] - k * c3 * y3;
            magnitude[0][v] = std::fabs(q);
            magnitude[1][v] = std::fabs(y0);
            magnitude[2][v] = std::fabs(y1);
            magnitude[3][v] = std::fabs(y2);
            magnitude[4][v] = std::fabs(y3);
            z[0][v] = magnitude[0][v] * L.scaleB[v];
            z[1][v] = magnitude[1][v] * L.scaleA[v];
            z[2][v] = magnitude[2][v] * L.scaleA[v];
            z[3][v] = magnitude[3][v] * L.scaleA[v];
            z[4][v] = magnitude[4][v] * L.scaleA[v];
        }
        // Conductances for all five rows. The second pass solves again with them, and the final
        // ones carry into the next step as its starting point.
        conductanceLanes<Isa, 5, P>(&z[0][0], &magnitude[0][0], &L.conductance[0][0]);
    }

    // The last conductance already is that of |y3|; where it fell back to 1 the output still
    // saturates |y3| itself, which is always below the series limit there.
    bool anyFallback = false;
    for (int v = 0; v < P; ++v)
        anyFallback |= !(magnitude[4][v] > 1e-15);
    if (anyFallback) [[unlikely]] {
        alignas(64) double root[P];
        sqrtLanes<P>(Isa{}, z[4], root);
        for (int v = 0; v < P; ++v) {
            const double series = conductanceSeries(root[v] * (z[4][v] * z[4][v]));
            lastSaturation[v] = pick<P>(magnitude[4][v] > 1e-15, L.conductance[4][v], series);
        }
    } else {
        for (int v = 0; v < P; ++v)
            lastSaturation[v] = L.conductance[4][v];
    }

    for (int v = 0; v < P; ++v) {
        for (int j = 0; j < 4; ++j) {
            // Trapezoidal state update s ← 2y - s, with values below 1e-30 flushed to exact zero.
            const double next = 2.0 * y[j][v] - L.stage[j][v];
            L.stage[j][v] = pick<P>(std::fabs(next) < 1e-30, 0.0, next);
        }
        // The output is four times the last stage, saturated by its own conductance.
        out[v] = 4.0 * y[3][v] * lastSaturation[v];
    }
}

// padeTanh over P lanes.
template <int P>
VELMORA_LADDER_INLINE void padeLanes(const double* __restrict z, double* __restrict out)
{
    for (int v = 0; v < P; ++v) {
        const double half = z[v] * 0.5;
        // std::clamp(half, -4.5, 4.5), spelled out so that it stays a pair of selects.
        const double a = pick<P>(half < -4.5, -4.5, pick<P>(4.5 < half, 4.5, half));
        const double s = a * a;
        const double n = a * (((s + 378.0) * s + 17325.0) * s + 135135.0);
        const double d = ((28.0 * s + 3150.0) * s + 62370.0) * s + 135135.0;
        out[v] = 2.0 * n * d / (n * n + d * d);
    }
}

// One block for N voices: loads every voice into its lane, runs each sample's smoothing, growl
// shaping and solving, then stores state and outputs back.
template <class Isa, int N>
VELMORA_LADDER_INLINE void kernelBody(CharacterStage* const* stages, const LadderVoiceInput* inputs)
{
    constexpr int P = lanesFor<N>;
    // The whole batch follows the first voice's oversampling: all voices of an engine share one rate.
    const int os = stages[0]->oversampling;

    SolverLanes<P> L{};
    alignas(64) double smoothCharacter[P], smoothGrowl[P], character[P], growl[P], smoothCoef[P];
    alignas(64) double prevInput[P], growlSource[P], highPassIn[P], highPassOut[P], highPassCoef[P];
    alignas(64) double levelFactor[P];
    alignas(64) double inputBlock[blockSize][P], ampBlock[blockSize][P];
    alignas(64) float outBlock[blockSize][P], shapedBlock[blockSize][P];
    bool shapedAny[blockSize];
    // Ladder rate per voice: oversampling times sample rate, as passed to tune.
    double rate[N];

    for (int v = 0; v < P; ++v) {
        // Padding lanes copy voice 0 completely, so they compute ordinary values that are never
        // stored.
        const int src = v < N ? v : 0;
        const CharacterStage& s = *stages[src];
        L.loadState(v, s.ladder);
        smoothCharacter[v] = s.smoothCharacter;
        smoothGrowl[v] = s.smoothGrowl;
        character[v] = s.settings.character;
        growl[v] = s.settings.growl;
        smoothCoef[v] = s.smoothCoef;
        prevInput[v] = s.prevInput;
        growlSource[v] = s.growlSource;
        highPassIn[v] = s.growlHighPassIn;
        highPassOut[v] = s.growlHighPassOut;
        highPassCoef[v] = s.growlHighPassCoef;
        if (v < N) {
            rate[v] = s.oversampling * s.sampleRate;
            // The level law in dB as a factor; resonance 0.63 gives 10^(-5/20) ≈ 0.562.
            levelFactor[v] = std::pow(10.0, ladderLevelLaw(static_cast<double>(s.settings.resonance)) / 20.0);
        } else {
            levelFactor[v] = levelFactor[0];
        }
        const float* in = inputs[src].input;
        const float* amp = inputs[src].ampEnvelope;
        for (int i = 0; i < blockSize; ++i) {
            // Transposed to [sample][lane], so that each sample's lanes are contiguous.
            inputBlock[i][v] = static_cast<double>(in[i]);
            ampBlock[i][v] = static_cast<double>(amp[i]);
        }
    }

    // The cutoff offset each voice was last tuned for in this block: the same offset again would give the
    // same frequency, which the tuning cache answers with the coefficients already in the lanes.
    float tunedOffset[N];
    for (int i = 0; i < blockSize; ++i) {
        // Retuning happens at samples 0, 8, 16, ... from that sample's cutoff offset; the samples
        // between keep the lane coefficients.
        if ((i & 7) == 0) {
            for (int v = 0; v < N; ++v) {
                CharacterStage& s = *stages[v];
                const LadderVoiceInput& in = inputs[v];
                // Bits are compared. tunedOffset is always written at i = 0 before it is read, and
                // a -0.0 following +0.0 counts as a change.
                if (i != 0 && std::bit_cast<std::uint32_t>(in.cutoffOffsets[i]) == std::bit_cast<std::uint32_t>(tunedOffset[v]))
                    continue;
                tunedOffset[v] = in.cutoffOffsets[i];
                const double semitones =
                    static_cast<double>(in.cutoffOffsets[i]) + static_cast<double>(in.cutoffOffset);
                // Offsets summing to 12 semitones double the scaled cutoff.
                const double frequency = std::exp2(semitones / 12.0) *
                                         (static_cast<double>(in.cutoffScale) * static_cast<double>(s.settings.cutoffHz));
                const LadderCoefficients& co =
                    *s.ladder.tune(frequency, static_cast<double>(s.settings.resonance), rate[v]);
                L.setCoefficients(v, co);
                if (i == 0) {
                    // The first solved step of the block spends a pending start impulse.
                    L.impulse[v] = s.ladder.startPending ? co.startLevel * 5e-8 : 0.0;
                    s.ladder.startPending = false;
                }
            }
            // After each tuning round, padding lanes follow lane 0 again, impulse included.
            L.padCoefficients(N);
        }

        alignas(64) double e[P], bigG[P], drive[P], scaled[P], sum[P], w[P], highPass[P];
        bool growlOn = false;
        bool growlEverywhere = true;
        for (int v = 0; v < P; ++v) {
            // Character has no snap while smoothing; it is settled to 0 only after the block.
            smoothCharacter[v] += (character[v] - smoothCharacter[v]) * smoothCoef[v];
            double next = smoothGrowl[v] + (growl[v] - smoothGrowl[v]) * smoothCoef[v];
            // Growl snaps onto its target within 1e-6 and is left untouched once it is there.
            next = pick<P>(std::fabs(growl[v] - next) < 1e-6, growl[v], next);
            smoothGrowl[v] = pick<P>(smoothGrowl[v] != growl[v], next, smoothGrowl[v]);
            e[v] = smoothGrowl[v];
            // G = 5e²: a settled growl of 0.5 gives 1.25. growlOn tells whether any lane needs the
            // shaper, growlEverywhere whether every lane does.
            bigG[v] = 5.0 * (e[v] * e[v]);
            growlOn |= bigG[v] > 0.0;
            growlEverywhere &= bigG[v] > 0.0;
            // The drive scales the solver input and divides its output; it runs from 1 at
            // character 0 to 3 at character 1.
            drive[v] = 1.0 + 2.0 * (smoothCharacter[v] * smoothCharacter[v]);
            scaled[v] = inputBlock[i][v] * ladderScale;
            sum[v] = 0.0;
            w[v] = scaled[v];
        }

        for (int j = 0; j < os; ++j) {
            // With 2x oversampling, the first substep solves the midpoint of the previous and
            // current inputs and the second solves the current input.
            const bool midpoint = os == 2 && j == 0;
            alignas(64) double solverIn[P], solverOut[P];
            if (midpoint)
                for (int v = 0; v < P; ++v)
                    w[v] = (scaled[v] + prevInput[v]) * 0.5;
            else
                for (int v = 0; v < P; ++v)
                    w[v] = scaled[v];
            for (int v = 0; v < P; ++v) {
                // One-pole high-pass on growlSource, the previous substep's output times the
                // amplifier envelope; tiny results flush to zero.
                double y = growlSource[v] - highPassIn[v] + highPassCoef[v] * highPassOut[v];
                highPassIn[v] = growlSource[v];
                y = pick<P>(std::fabs(y) < 1e-30, 0.0, y);
                highPassOut[v] = y;
                highPass[v] = y;
            }
            // c adds 0.6·tanh(G·hp/0.6) of the high-passed source to the input, and the growled
            // value blends c by e with a tanh-saturated copy of c.
            if (growlOn) {
                alignas(64) double arg[P], shaped[P];
                for (int v = 0; v < P; ++v)
                    arg[v] = bigG[v] * highPass[v] / 0.6;
                padeLanes<P>(arg, shaped);
                alignas(64) double c[P];
                for (int v = 0; v < P; ++v) {
                    c[v] = w[v] + 0.6 * shaped[v];
                    arg[v] = (1.0 + 4.0 * e[v]) * c[v] / 0.3;
                }
                padeLanes<P>(arg, shaped);
                for (int v = 0; v < P; ++v) {
                    const double growled = (1.0 - e[v]) * c[v] + 0.3 * e[v] * shaped[v];
                    // Lanes without growl keep w, even though the shaper also ran for them.
                    w[v] = pick<P>(bigG[v] > 0.0, growled, w[v]);
                }
            }
            for (int v = 0; v < P; ++v)
                solverIn[v] = drive[v] * w[v];
            solveLanes<Isa, P>(L, solverIn, solverOut);
            for (int v = 0; v < P; ++v) {
                const double r = solverOut[v] / drive[v];
                // The output times the amplifier envelope becomes the next substep's growl source.
                const double source = ampBlock[i][v] * r;
                growlSource[v] = pick<P>(std::fabs(source) < 1e-30, 0.0, source);
                sum[v] += r;
            }
        }

        // The two substeps' outputs are averaged.
        if (os == 2)
            for (int v = 0; v < P; ++v)
                sum[v] = sum[v] * 0.5;
        for (int v = 0; v < P; ++v) {
            prevInput[v] = scaled[v];
            const double mean = sum[v];
            // Back to the voice's scale, times the resonance level factor.
            outBlock[i][v] = static_cast<float>(mean / ladderScale * levelFactor[v]);
        }
        // Marks samples whose input is replaced by the shaped signal once the block is done.
        shapedAny[i] = growlOn;
        if (growlOn) {
            for (int v = 0; v < P; ++v)
                shapedBlock[i][v] = static_cast<float>(w[v] / ladderScale);
            if (!growlEverywhere)
                for (int v = 0; v < N; ++v)
                    if (!(bigG[v] > 0.0))
                        shapedBlock[i][v] = inputs[v].input[i]; // this voice's input stays as it was
        }
    }

    // Only the N real voices are stored; padding lanes are dropped.
    for (int v = 0; v < N; ++v) {
        CharacterStage& s = *stages[v];
        L.storeState(v, s.ladder);
        s.smoothCharacter = smoothCharacter[v];
        s.smoothGrowl = smoothGrowl[v];
        s.prevInput = prevInput[v];
        s.growlSource = growlSource[v];
        s.growlHighPassIn = highPassIn[v];
        s.growlHighPassOut = highPassOut[v];
        float* input = inputs[v].input;
        for (int i = 0; i < blockSize; ++i) {
            s.ladderOut[i] = outBlock[i][v];
            // The input buffer is rewritten only at samples where some voice growled.
            if (shapedAny[i])
                input[i] = shapedBlock[i][v];
        }
        // With the knob at 0, a smoothed character below 1e-5 becomes exactly 0, so mixLadder can
        // return early once it also ended the previous block at 0.
        if (s.settings.character <= 0.0f && s.smoothCharacter < 1e-5)
            s.smoothCharacter = 0.0;
    }
}

template <int N>
void kernelBaseline(CharacterStage* const* stages, const LadderVoiceInput* inputs)
{
    kernelBody<IsaBaseline, N>(stages, inputs);
}

template <int N>
__attribute__((target("avx2"))) void kernelAvx2(CharacterStage* const* stages, const LadderVoiceInput* inputs)
{
    kernelBody<IsaAvx2, N>(stages, inputs);
}

// Compiled for the same four AVX-512 subsets that widestIsa requires before selecting this table.
template <int N>
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,prefer-vector-width=512"))) void
kernelAvx512(CharacterStage* const* stages, const LadderVoiceInput* inputs)
{
    kernelBody<IsaAvx512, N>(stages, inputs);
}

} // namespace

// One solved step for N ladders with the given coefficients, always on the baseline path: in[v] is
// voice v's input and out[v] its output.
template <int N>
void ladderCore(LadderState* const* states, const double* in, const LadderCoefficients* const* coefficients,
                double* out)
{
    constexpr int P = lanesFor<N>;
    SolverLanes<P> L{};
    alignas(64) double laneIn[P], laneOut[P];
    for (int v = 0; v < P; ++v) {
        const int src = v < N ? v : 0;
        LadderState& s = *states[src];
        const LadderCoefficients& co = *coefficients[src];
        L.loadState(v, s);
        L.setCoefficients(v, co);
        // A pending start adds its impulse to this step, and the flag is then cleared for every
        // voice.
        L.impulse[v] = s.startPending ? co.startLevel * 5e-8 : 0.0;
        laneIn[v] = in[src];
    }
    for (int v = 0; v < N; ++v)
        states[v]->startPending = false;
    solveLanes<IsaBaseline, P>(L, laneIn, laneOut);
    for (int v = 0; v < N; ++v) {
        L.storeState(v, *states[v]);
        out[v] = laneOut[v];
    }
}

// Always the baseline kernel, regardless of the active instruction set.
template <int N>
void ladderKernel(CharacterStage* const* stages, const LadderVoiceInput* inputs)
{
    kernelBaseline<N>(stages, inputs);
}

// Explicit instantiations for batches of 1 to 16 voices.
#define VELMORA_LADDER_MEMBER(n)                                                                                    \
    template void ladderCore<n>(LadderState* const*, const double*, const LadderCoefficients* const*, double*); \
    template void ladderKernel<n>(CharacterStage* const*, const LadderVoiceInput*);
VELMORA_LADDER_MEMBER(1)
VELMORA_LADDER_MEMBER(2)
VELMORA_LADDER_MEMBER(3)
VELMORA_LADDER_MEMBER(4)
VELMORA_LADDER_MEMBER(5)
VELMORA_LADDER_MEMBER(6)
VELMORA_LADDER_MEMBER(7)
VELMORA_LADDER_MEMBER(8)
VELMORA_LADDER_MEMBER(9)
VELMORA_LADDER_MEMBER(10)
VELMORA_LADDER_MEMBER(11)
VELMORA_LADDER_MEMBER(12)
VELMORA_LADDER_MEMBER(13)
VELMORA_LADDER_MEMBER(14)
VELMORA_LADDER_MEMBER(15)
VELMORA_LADDER_MEMBER(16)
#undef VELMORA_LADDER_MEMBER

namespace {
using KernelFn = void (*)(CharacterStage* const*, const LadderVoiceInput*);
using KernelTable = std::array<KernelFn, 16>;

template <std::size_t... I>
constexpr KernelTable makeBaselineTable(std::index_sequence<I...>)
{
    return {&kernelBaseline<static_cast<int>(I) + 1>...};
}
template <std::size_t... I>
constexpr KernelTable makeAvx2Table(std::index_sequence<I...>)
{
    return {&kernelAvx2<static_cast<int>(I) + 1>...};
}
template <std::size_t... I>
constexpr KernelTable makeAvx512Table(std::index_sequence<I...>)
{
    return {&kernelAvx512<static_cast<int>(I) + 1>...};
}

// Indexed by instruction-set level: 0 baseline, 1 AVX2, 2 AVX-512.
constexpr KernelTable kernelTables[3] = {makeBaselineTable(std::make_index_sequence<16>{}),
                                         makeAvx2Table(std::make_index_sequence<16>{}),
                                         makeAvx512Table(std::make_index_sequence<16>{})};

int widestIsa()
{
    // AVX-512 is chosen only when all four subsets kernelAvx512 is compiled for are present.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
        return 2;
    if (__builtin_cpu_supports("avx2"))
        return 1;
    return 0;
}

// Detected once, during static initialisation.
const int availableIsa = widestIsa();
int activeIsa = availableIsa; // changed only by the test hook
} // namespace

void runLadderBatch(CharacterStage* const* stages, const LadderVoiceInput* inputs, int count)
{
    // Counts outside 1..16 have no kernel and are ignored.
    if (count < 1 || count > 16)
        return;
    // A count of 5, for example, calls the fifth entry, whose kernel runs five voices in eight
    // lanes.
    kernelTables[activeIsa][static_cast<std::size_t>(count - 1)](stages, inputs);
}

bool ladderUseIsaForTesting(LadderIsa isa)
{
    // automatic restores the detected level, and any other value is taken as a level. A level
    // above the detected one is refused and leaves the active level unchanged.
    const int level = isa == LadderIsa::automatic ? availableIsa : static_cast<int>(isa);
    if (level > availableIsa)
        return false;
    activeIsa = level;
    return true;
}

} // namespace velmora::dsp
