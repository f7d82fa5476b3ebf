/*
 * Builds a mutated copy of a parameter set. A fixed, ordered table of per-parameter rules perturbs
 * each value with one seeded Rng. Whole-patch edits then change filter types, add or weaken LFO
 * matrix routes, calm movement and adjust width. Finally, limits hold cutoff, envelope times,
 * delay feedback, fine tuning and tremolo within bounds that widen to include the reference's own
 * values. With a fixed seed, the same reference and options draw the same numbers in the same
 * order. fallbackCandidate retries makeCandidate and, if every try fails the envelope-length
 * check, shortens the over-long times of the first try.
 */
#include "mutate/Candidates.h"

#include "Envelope.h"
#include "Lfo.h"
#include "filter/VoiceFilter.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace velmora::dsp::mutate {

namespace {

using Set = std::array<float, numParams>;

// An exact string match against each excluded name; an empty list excludes nothing.
bool isExcluded(const Options& options, const char* group)
{
    for (const std::string& g : options.excluded)
        if (g == group)
            return true;
    return false;
}

// True when the wave knob rounds to the lowest quarter step, that is below 0.125 for non-negative
// values. The quarter rule only produces multiples of 0.25, so a mutated wave is either exactly 0
// or counts as another wave.
bool isTriangle(float wave) { return static_cast<int>(wave * 4.0f + 0.5f) == 0; }

// Masks are stored as floats in the parameter set; truncating to int recovers the bit pattern.
int maskOf(const Set& c, int line) { return static_cast<int>(c[matrixMask1 + line]); }

// A line counts as active only with one of its 15 low route bits set and an amount above 0.02. A
// tiny amount therefore disables the whole line for every check in this file.
bool lineActive(const Set& c, int line)
{
    return (maskOf(c, line) & 0x7FFF) != 0 && c[matrixAmount1 + line] > 0.02f;
}

bool routeActive(const Set& c, int line, int bit)
{
    return ((maskOf(c, line) >> bit) & 1) != 0 && c[matrixAmount1 + line] > 0.02f;
}

float envelopeMs(float knob) { return envelopeTimeMs(knob); }

// The limits that depend on nothing but the knob laws are searched once.
struct FixedKnobs {
    // Each inversion scans 2001 knob positions, which is why these limits are computed once
    // through fixedKnobs rather than per candidate.
    float cutoff90Hz = invertKnobLaw(filterCutoffHz, 90.0f, true);
    float cutoff3500Hz = invertKnobLaw(filterCutoffHz, 3500.0f, true);
    float attack1500Ms = invertKnobLaw(envelopeMs, 1500.0f, true);
    float decay250Ms = invertKnobLaw(envelopeMs, 250.0f, true);
    float release100Ms = envTimeKnob(100.0f);
    float release6000Ms = envTimeKnob(6000.0f);
    // A quarter semitone on the fine knob.
    float fineLimit = (std::pow(2.0f, 1.0f / 48.0f) - 1.0f) / 0.059463095f;
};

const FixedKnobs& fixedKnobs()
{
    // The function-local static is initialised once, on first call, even if several searching
    // threads reach it at the same time.
    static const FixedKnobs knobs;
    return knobs;
}

// Rules not read from the table use the 0..1 knob range. The range is both the clamp applied after
// each draw and, for linear rules, the width the gaussian step is scaled by.
void addRule(std::vector<ParamRule>& rules, int param, RuleKind kind, double scale, const char* group,
             bool fromTable, int law = 0)
{
    float lo = 0.0f, hi = 1.0f;
    if (fromTable) {
        lo = paramTable[param].minimum;
        hi = paramTable[param].maximum;
    }
    rules.push_back({param, kind, scale, group, lo, hi, law});
}

} // namespace

double Rng::uniform()
{
    // One Mulberry32 step: the state advances by a fixed odd increment and the output is mixed
    // from it. The sequence therefore depends only on the seed, and dividing by 2^32 gives values
    // in [0, 1).
    state += 0x6D2B79F5u;
    uint32_t z = state;
    z = (z ^ (z >> 15)) * (z | 1u);
    z = z ^ (z + (z ^ (z >> 7)) * (z | 61u));
    return static_cast<double>(z ^ (z >> 14)) / 4294967296.0;
}

double Rng::gaussian()
{
    const double u1 = uniform();
    const double u2 = uniform();
    // One-branch Box-Muller: two uniforms give one standard normal. The 1e-12 keeps the log finite
    // when u1 is 0, which caps the magnitude near 7.4.
    return std::sqrt(-2.0 * std::log(u1 + 1e-12)) * std::cos(2.0 * M_PI * u2);
}

double nearestHalvesUp(double x)
{
    // Example: 2.5 gives ceil 3, and 3 - 0.5 is not above 2.5, so the result is 3. Likewise 2.4
    // gives 2 and -2.5 gives -2, so halves go toward +infinity.
    double r = std::ceil(x);
    if (r - 0.5 > x)
        r -= 1.0;
    return r;
}

double chaosFactor(double chaos) { return std::pow(2.0, (clampNan(chaos, 0.0, 1.0) - 0.5) * 4.0); }

float invertKnobLaw(const KnobLaw& law, float target, bool logDistance)
{
    double best = 1e30;
    float result = 0.0f;
    // Strict less-than keeps the earliest position on ties. Log distance compares ratios, so 90 vs
    // 100 Hz weighs the same as 900 vs 1000 Hz. The 1e-9 floor keeps zero or negative values out
    // of the log.
    for (int i = 0; i <= 2000; ++i) {
        const float x = static_cast<float>(i) / 2000.0f;
        const float y = law(x);
        const float d = logDistance ? std::log(std::fmax(y, 1e-9f) / std::fmax(target, 1e-9f)) : y - target;
        if (std::fabs(static_cast<double>(d)) < best) {
            best = std::fabs(static_cast<double>(d));
            result = x;
        }
    }
    return result;
}

double knobForValue(int32_t lawId, double value)
{
    // The LFO rate law is inverted numerically by scanning it.
    if (lawId == 1)
        return invertKnobLaw(lfoRateHz, static_cast<float>(value), true);
    // This is the closed inverse of 0.02 x 500^x: 0.02 Hz gives 0, 10 Hz gives 1 and 1 Hz about
    // 0.63. Values outside that span give positions outside 0..1, which makeCandidate clamps to
    // the rule range.
    if (lawId == 2)
        return std::log(std::max(value, 1e-6) / 0.02) / std::log(500.0);
    return value;
}

float envTimeKnob(float milliseconds) { return invertKnobLaw(envelopeMs, milliseconds, true); }

// Matrix amounts are filed under the LFO group, not Matrix, so excluding Matrix leaves them
// mutable. LFO and motion rates use scaled rules, so their steps are taken in octaves of the
// physical rate.
std::vector<ParamRule> buildParamRules()
{
    std::vector<ParamRule> rules;
    rules.reserve(84);
    for (int osc = 0; osc < 4; ++osc) {
        addRule(rules, osc1Wave + osc, RuleKind::integer, 0.0, "Osc", true);
        rules.back().maximum = 94.0f;   // the noise wave is never drawn
        // Coarse uses the interval rule with its table range, so jumps and nudges land on whole
        // steps inside the table limits.
        addRule(rules, osc1Coarse + osc, RuleKind::interval, 0.0, "Pitch", true);
        addRule(rules, osc1Fine + osc, RuleKind::linear, 0.08, "Pitch", true);
        addRule(rules, osc1FiltCut + osc, RuleKind::linear, 0.22, "Osc", true);
        addRule(rules, osc1FiltRes + osc, RuleKind::linear, 0.15, "Osc", true);
        addRule(rules, osc1FiltEnv + osc, RuleKind::linear, 0.14, "Osc", true);
        addRule(rules, osc1FiltKey + osc, RuleKind::linear, 0.1, "Osc", true);
    }
    addRule(rules, vectorX, RuleKind::linear, 0.18, "Osc", false);
    addRule(rules, vectorY, RuleKind::linear, 0.18, "Osc", false);
    addRule(rules, filterCut, RuleKind::linear, 0.22, "Filter", false);
    addRule(rules, filterRez, RuleKind::linear, 0.15, "Filter", false);
    addRule(rules, drive, RuleKind::linear, 0.15, "Filter", false);
    addRule(rules, filterEnvAmount, RuleKind::linear, 0.14, "Filter", false);
    for (int p = env1L0; p <= env1L4; ++p)
        addRule(rules, p, RuleKind::linear, 0.15, "Env", true);
    for (int p = env2L0; p <= env2L3; ++p)
        addRule(rules, p, RuleKind::linear, 0.15, "Env", true);
    for (int p = env1T1; p <= env1T4A; ++p)
        addRule(rules, p, RuleKind::linear, 0.15, "Env", true);
    for (int p = env2T1; p <= env2T4A; ++p)
        addRule(rules, p, RuleKind::linear, 0.15, "Env", true);
    for (int p = vectorPX0; p <= vectorPY4; ++p)
        addRule(rules, p, RuleKind::linear, 0.15, "Env", true);
    for (int p = vectorT1; p <= vectorT4A; ++p)
        addRule(rules, p, RuleKind::linear, 0.15, "Env", true);
    addRule(rules, lfo1Wave, RuleKind::quarter, 0.0, "LFO", false);
    addRule(rules, lfo1Rate, RuleKind::scaled, 1.2, "LFO", false, 1);
    addRule(rules, matrixAmount1, RuleKind::linear, 0.14, "LFO", false);
    addRule(rules, lfo2Wave, RuleKind::quarter, 0.0, "LFO", false);
    addRule(rules, lfo2Rate, RuleKind::scaled, 1.2, "LFO", false, 1);
    addRule(rules, matrixAmount2, RuleKind::linear, 0.14, "LFO", false);
    addRule(rules, vectorMotionRate, RuleKind::scaled, 1.2, "LFO", false, 2);
    addRule(rules, vectorMotionDepth, RuleKind::linear, 0.14, "LFO", false);
    for (int p : {chorusRate, chorusDepth, chorusDryWet, delayDryWet, delayFeedbackL, delayFeedbackR})
        addRule(rules, p, RuleKind::linear, 0.15, "Color", false);
    addRule(rules, unisonSpread, RuleKind::linear, 0.15, "Voice", false);
    addRule(rules, unisonDetune, RuleKind::linear, 0.15, "Voice", false);
    return rules;
}

const std::vector<ParamRule>& paramRules()
{
    static const std::vector<ParamRule> rules = buildParamRules();
    return rules;
}

// Counts set target bits over both lines, 15 each, skipping any line whose amount is at or below
// 0.02. mutateMatrix stops adding routes once this reaches 8.
int32_t countLfoRoutes(const Set& candidate)
{
    int32_t count = 0;
    for (int line = 0; line < 2; ++line)
        for (int bit = 0; bit < 15; ++bit)
            if (routeActive(candidate, line, bit))
                ++count;
    return count;
}

// A negative sign weakens the strongest active line. A positive sign either raises an active line
// or adds a route. Zero, which is also passed when the matrix is locked, leaves the set untouched.
// A second edit follows with probability 0.35 x amount.
void mutateMatrix(Set& c, int32_t sign, Rng& rng, double a)
{
    if (sign == 0)
        return;
    const int edits = rng.uniform() < 0.35 * a ? 2 : 1;
    for (int e = 0; e < edits; ++e) {
        if (sign < 0) {
            int line = -1;
            for (int l = 0; l < 2; ++l)
                if (lineActive(c, l) && (line < 0 || c[matrixAmount1 + l] > c[matrixAmount1 + line]))
                    line = l;
            // With no active line there is nothing to weaken, and a second edit would find the
            // same, so the function returns.
            if (line < 0)
                return;
            const double u = rng.uniform();
            // Keeps 25..60% of the amount. For example, 0.08 with u = 0 becomes 0.02, which is
            // below 0.03, so the line is cleared, mask included.
            const double v = (0.25 + 0.35 * u) * c[matrixAmount1 + line];
            if (std::fabs(v) < 0.03) {
                c[matrixAmount1 + line] = 0.0f;
                c[matrixMask1 + line] = 0.0f;
            } else {
                c[matrixAmount1 + line] = static_cast<float>(v);
            }
            continue;
        }

        int active[2];
        int activeCount = 0;
        for (int l = 0; l < 2; ++l)
            if (lineActive(c, l))
                active[activeCount++] = l;
        if (activeCount > 0) {
            const double u = rng.uniform();
            // When any line is active, 45% of edits strengthen one of them instead of adding a
            // route. The raise is 0.12 plus up to 0.25 x amount, clamped to 1.
            if (u < 0.45) {
                const double u2 = rng.uniform();
                const int line = active[static_cast<int>(std::floor(activeCount * u2))];
                const double u3 = rng.uniform();
                c[matrixAmount1 + line] =
                    static_cast<float>(clampNan(c[matrixAmount1 + line] + 0.12 + 0.25 * a * u3, 0.0, 1.0));
                continue;
            }
        }
        // Once eight routes are active across both lines, no route is added and this edit is
        // spent.
        if (countLfoRoutes(c) >= 8)
            continue;
        const LfoRoute* taken = nullptr;
        for (int attempt = 0; attempt < 6 && taken == nullptr; ++attempt) {
            // A weighted draw over lfoRoutes. The weights sum to 17, so r in [0, 17) always lands
            // on a route. For example, r = 5.5 leaves 1.5 after the first route and -1.5 after the
            // second, so the second is picked.
            double r = rng.uniform() * 17.0;
            const LfoRoute* pick = &lfoRoutes[0];
            for (const LfoRoute& route : lfoRoutes) {
                r -= route.weight;
                if (r <= 0.0) {
                    pick = &route;
                    break;
                }
            }
            // Tremolo from anything but a triangle clicks: never add it on another wave.
            if (pick->bit == 12 && !isTriangle(c[pick->line == 0 ? lfo1Wave : lfo2Wave]))
                continue;
            // A route that is already active is redrawn; after six failed attempts the edit adds
            // nothing.
            if (!routeActive(c, pick->line, pick->bit))
                taken = pick;
        }
        if (taken == nullptr)
            continue;
        const int line = taken->line;
        int mask = maskOf(c, line) | (1 << taken->bit);
        // Bit 0 also sets bits 1 to 3, so that route always carries the four lowest targets
        // together.
        if (taken->bit == 0)
            mask |= 0xF;
        c[matrixMask1 + line] = static_cast<float>(mask);
        // A line whose amount is near zero gets 70..130% of the route's base amount; an existing
        // amount is kept.
        if (c[matrixAmount1 + line] < 0.05f) {
            const double u = rng.uniform();
            c[matrixAmount1 + line] = static_cast<float>((0.7 + 0.6 * u) * taken->baseAmount);
        }
        const int rate = line == 0 ? lfo1Rate : lfo2Rate;
        // An LFO slower than 1 Hz is moved to a rate drawn between 2 and 5 Hz, converted back to a
        // knob through the rate law.
        if (lfoRateHz(c[rate]) < 1.0f) {
            const double u = rng.uniform();
            c[rate] = invertKnobLaw(lfoRateHz, static_cast<float>(2.0 + 3.0 * u), true);
        }
    }
}

// Each limit widens to include the reference's own value. Release stays within [min(ref, 100 ms),
// max(ref, 6000 ms)], so a 20 ms reference still allows 20 ms. Delay feedback and fine tuning are
// capped the same way.
void applySafetyLimits(Set& c, const Set& ref)
{
    const FixedKnobs& k = fixedKnobs();
    c[env2T4] = std::fmin(std::fmax(c[env2T4], std::fmin(ref[env2T4], k.release100Ms)),
                          std::fmax(ref[env2T4], k.release6000Ms));
    for (int p : {delayFeedbackL, delayFeedbackR})
        c[p] = std::fmin(c[p], std::fmax(ref[p], 0.8f));
    for (int p = osc1Fine; p <= osc4Fine; ++p)
        c[p] = std::fmin(c[p], std::fmax(ref[p], k.fineLimit));
    for (int line = 0; line < 2; ++line) {
        const int wave = line == 0 ? lfo1Wave : lfo2Wave;
        // For tremolo (bit 12) on a non-triangle wave: restore the reference wave if that was
        // triangle, otherwise drop the bit unless the reference already had this route. A
        // reference whose tremolo uses another wave keeps it.
        if (!routeActive(c, line, 12) || isTriangle(c[wave]))
            continue;
        if (isTriangle(ref[wave]))
            c[wave] = ref[wave];
        else if (!routeActive(ref, line, 12))
            c[matrixMask1 + line] = static_cast<float>(maskOf(c, line) & ~(1 << 12));
    }
}

Set makeCandidate(const Set& reference, double amount, const Options& options)
{
    // Without a seed each call draws a fresh one from std::random_device, so the result cannot be
    // reproduced.
    Rng rng(options.seed ? *options.seed : std::random_device{}());
    const double a = clampNan(amount, 0.0, 1.0);
    // Chaos scales only the probabilities of discrete jumps (integer, interval, quarter and type
    // changes), never the size of continuous steps.
    const double k = chaosFactor(options.chaos);
    Set c = reference;

    for (const ParamRule& rule : paramRules()) {
        // An excluded rule draws no numbers, so excluding a group shifts the random sequence for
        // every later rule and edit.
        if (isExcluded(options, rule.group))
            continue;
        double v = c[rule.param];
        switch (rule.kind) {
        case RuleKind::linear: {
            const double u = rng.uniform();
            // Changes with probability equal to the amount. The step is a normal with standard
            // deviation range x amount x scale; for example 1 x 0.5 x 0.22 = 0.11 for a 0..1
            // cutoff at amount 0.5.
            if (a > u)
                v = v + rng.gaussian() * static_cast<double>(rule.maximum - rule.minimum) * a * rule.scale;
            break;
        }
        case RuleKind::integer: {
            // The jump probability is 0.15 x amount x chaos factor, capped at 0.9: amount 1 gives
            // 0.6 at chaos 1 and 0.0375 at chaos 0. A jump picks a value uniform over the range,
            // rounded, so the two end values are half as likely.
            const double p = nanMin(0.9, 0.15 * a * k);
            const double u = rng.uniform();
            if (p > u) {
                const double u2 = rng.uniform();
                v = rule.minimum + nearestHalvesUp(u2 * static_cast<double>(rule.maximum - rule.minimum));
            }
            break;
        }
        case RuleKind::interval: {
            const double pJump = nanMin(0.9, 0.12 * a * k);
            const double u = rng.uniform();
            if (pJump > u) {
                const double u2 = rng.uniform();
                // A jump replaces the value with 24 plus one of the table intervals. Offsets 0 and
                // ±12 are twice as likely as ±5 and ±7.
                const int idx = std::clamp(static_cast<int>(std::floor(10.0 * u2)), 0, 9);
                v = 24.0 + nearestHalvesUp(coarseIntervals[idx]);
            } else {
                double x = v - 24.0;
                // The same u is reused here. Since u >= pJump on this branch, the nudge happens
                // with probability 0.38 x amount; it adds a normal of 0.35 x amount steps,
                // rounded, which often returns the same value.
                if (pJump + 0.38 * a > u) {
                    x = x + rng.gaussian() * a * 0.35;
                    v = 24.0 + nearestHalvesUp(x);
                }
            }
            break;
        }
        case RuleKind::scaled: {
            const double u = rng.uniform();
            if (a > u) {
                // The value is converted to its physical rate and multiplied by 2^g, so g is a
                // step in octaves. Scale 1.2 at amount 0.5 gives a standard deviation of 0.6
                // octave.
                double phys = v;
                if (rule.law == 1)
                    phys = lfoRateHz(static_cast<float>(v));
                else if (rule.law == 2)
                    phys = static_cast<double>(std::pow(500.0f, static_cast<float>(v))) * 0.02;
                const double g = rng.gaussian() * a * rule.scale;
                v = knobForValue(rule.law, phys * std::pow(2.0, g));
            }
            break;
        }
        case RuleKind::quarter: {
            const double p = nanMin(0.9, 0.15 * a * k);
            const double u = rng.uniform();
            if (p > u) {
                const double u2 = rng.uniform();
                // Yields 0, 0.25, 0.5, 0.75 or 1, with the two end values half as likely as the
                // inner ones.
                v = 0.25 * nearestHalvesUp(4.0 * u2);
            }
            break;
        }
        }
        // Every rule result, changed or not, is clamped into the rule's range before the next rule
        // runs.
        c[rule.param] = static_cast<float>(nanMax(rule.minimum, nanMin(rule.maximum, v)));
    }

    // Type changes are rarer than other jumps: 0.06 x amount x chaos factor, capped at 0.9. The
    // main filter type draws from 0..3 and each oscillator filter type from 0..4.
    const double pType = nanMin(0.9, 0.06 * a * k);
    if (!isExcluded(options, "Filter")) {
        if (pType > rng.uniform())
            c[filterType] = static_cast<float>(nearestHalvesUp(3.0 * rng.uniform()));
    }
    if (!isExcluded(options, "Osc")) {
        for (int n = 0; n < 4; ++n)
            if (pType > rng.uniform())
                c[osc1FiltType + n] = static_cast<float>(nearestHalvesUp(4.0 * rng.uniform()));
    }

    // Runs after the rules, so the matrix edit sees the mutated amounts, wave shapes and rates.
    mutateMatrix(c, options.matrixLocked ? 0 : options.moveSign, rng, a);

    if (options.moveSign < 0) {
        const std::pair<int, const char*> calmed[4] = {
            {matrixAmount1, "LFO"}, {matrixAmount2, "LFO"}, {vectorMotionDepth, "LFO"}, {unisonDetune, "Voice"}};
        for (const auto& [param, group] : calmed) {
            if (isExcluded(options, group))
                continue;
            const double u = rng.uniform();
            // This overwrites the rule's draw with a value recomputed from the reference, kept at
            // 20..70% of it; amount 1 with u = 1 gives 0.2 x reference.
            c[param] = static_cast<float>(reference[param] * (1.0 - a * (0.3 + 0.5 * u)));
        }
    }

    if (options.widthSign != 0) {
        // Widening may switch a single-voice patch to two unison voices, but it never touches a
        // patch that already has two or more. This whole block runs regardless of excluded groups.
        if (options.widthSign > 0 && c[unisonVoices] < 2.0f) {
            if (0.25 + 0.5 * a > rng.uniform())
                c[unisonVoices] = 2.0f;
        }
        const std::pair<int, double> goals[2] = {{unisonSpread, 1.0}, {unisonDetune, 0.5}};
        for (const auto& [param, goal] : goals) {
            const double u = rng.uniform();
            // Each value moves by a fraction of 30..80% of the amount. For example, spread 0.4
            // with f = 0.5 becomes 0.7 when widening. A value already at or above its goal stays
            // put, while narrowing scales the value down by f.
            const double f = a * (0.3 + 0.5 * u);
            const double value = c[param];
            if (options.widthSign > 0) {
                if (value < goal)
                    c[param] = static_cast<float>(value + (goal - value) * f);
            } else {
                c[param] = static_cast<float>(value * (1.0 - f));
            }
        }
    }

    const FixedKnobs& knobs = fixedKnobs();
    // The truncated filter type selects the cutoff bound: types 0 and 2 get at least the 90 Hz
    // knob, type 1 at most the 3500 Hz knob, and other types none.
    const int type = static_cast<int>(c[filterType]);
    if (type == 0 || type == 2)
        c[filterCut] = std::fmax(c[filterCut], knobs.cutoff90Hz);
    else if (type == 1)
        c[filterCut] = std::fmin(c[filterCut], knobs.cutoff3500Hz);

    c[env2T1] = std::fmin(c[env2T1], knobs.attack1500Ms);

    // When the last level is near zero, the segment before it is lengthened to the 250 ms knob if
    // shorter than 60 ms. That segment is T2 when level 2 is also near zero, else T3.
    if (c[env2L3] < 0.05f) {
        const int decay = c[env2L2] < 0.05f ? env2T2 : env2T3;
        if (envelopeTimeMs(c[decay]) < 60.0f)
            c[decay] = knobs.decay250Ms;
    }

    // The safety limits run last so no earlier edit in this function can undo them.
    applySafetyLimits(c, reference);
    return c;
}

namespace {

double envelopeLimitSeconds(const Set& reference, int param)
{
    // The limit is four times the reference time, at least 0.2 s and at most 6 s: a 500 ms
    // reference allows 2 s, 10 ms allows 0.2 s and 3 s allows 6 s.
    return nanMin(nanMax(envelopeTimeMs(reference[param]) / 1000.0, 0.05) * 4.0, 6.0);
}

constexpr int checkedTimes[3] = {env2T4, env2T4A, env2T2};

} // namespace

bool envelopeTimesOk(const Set& candidate, const Set& reference)
{
    // The check is one-sided, so shorter times always pass.
    for (int p : checkedTimes) {
        const double limit = envelopeLimitSeconds(reference, p);
        if (envelopeTimeMs(candidate[p]) / 1000.0 > limit)
            return false;
    }
    return true;
}

// Tries up to eight candidates with the same options and returns the first that passes. Otherwise
// it keeps the first try and brings each over-limit time under its limit.
Set fallbackCandidate(const Set& reference, double amount, const Options& options)
{
    Set first{};
    for (int i = 0; i < 8; ++i) {
        Set c = makeCandidate(reference, amount, options);
        if (envelopeTimesOk(c, reference))
            return c;
        if (i == 0)
            first = c;
    }
    for (int p : checkedTimes) {
        const double limit = envelopeLimitSeconds(reference, p);
        if (!(envelopeTimeMs(first[p]) / 1000.0 > limit))
            continue;
        // Starts at the knob nearest the limit, which may still map just above it. It then steps
        // down by 0.0005 until the time fits or the knob reaches 0.
        float x = invertKnobLaw(envelopeMs, static_cast<float>(limit * 1000.0), true);
        for (;;) {
            first[p] = x;
            if (x <= 0.0f || !(envelopeTimeMs(x) / 1000.0 > limit))
                break;
            x = std::fmax(0.0f, x - 0.0005f);
        }
    }
    return first;
}

} // namespace velmora::dsp::mutate
