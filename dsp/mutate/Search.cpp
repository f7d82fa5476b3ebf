/*
 * Searches for a mutated parameter set that moves the rendered sound in the requested directions.
 * Each pass builds a batch of candidates and drops those with over-long envelope times. It renders
 * them, with the reference once, as a test note at three keys on three threads, then keeps
 * candidates usable at every key along with their mean score. Passes end early once a score is
 * high enough. The winner is the score nearest the target, overshoots counting half, and its
 * master volume is matched to the reference's loudness. Any exception yields no result.
 */
#include "mutate/Search.h"

#include "Engine.h"

#include <cmath>
#include <exception>
#include <future>
#include <memory>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace velmora::dsp::mutate {

namespace {

using Set = std::array<float, numParams>;

constexpr int keyCount = 3;
constexpr int loudnessKeyIndex = 1;

// The winner keeps the reference's loudness at key 48 through the master volume knob.
void matchLoudness(Set& result, const Set& reference, double referenceRms, double winnerRms)
{
    double ratio = 1.0;
    // When either RMS is zero or negative the ratio stays 1, and the knob is only re-derived from
    // the reference's own gain.
    if (referenceRms > 0.0 && winnerRms > 0.0)
        ratio = referenceRms / winnerRms;
    if (!std::isfinite(ratio))
        return;
    // Example: reference RMS 0.2 and winner RMS 0.1 give a target of twice the reference's gain.
    // The result is capped at 3 and inverted in linear distance.
    const float g = static_cast<float>(clampNan(ratio, 0.05, 4.0));
    const float target = std::fmin(g * volumeGain(reference[volumeGeneral]), 3.0f);
    const KnobLaw law = volumeGain;
    result[volumeGeneral] = invertKnobLaw(law, target, false);
}

std::optional<Set> runSearch(const Set& reference, double amount, const std::vector<Direction>& directions,
                             Options options, double strength, const WaveBank* bank)
{
    options.moveSign = signForKey(directions, "move");
    options.widthSign = signForKey(directions, "width");
    const int n = countDirections(directions);
    // Strength 0..1 maps to a target score of 0.5..2, and the search stops at 75% of it; strength
    // 1 stops at 1.5.
    const double target = 0.5 + 1.5 * clampNan(strength, 0.0, 1.0);
    const double stopLevel = 0.75 * target;
    // Brightness drift is weighted 2 at chaos 0, 1 at 0.5 and 0 at 1.
    const double driftWeight = clampNan(2.0 * (1.0 - options.chaos), 0.0, 2.0);
    const int batchSize = n > 0 ? 8 : 4;

    std::vector<Candidate> accepted;
    std::array<Features, keyCount> baseline;
    bool referenceRendered = false;

    auto bestAccepted = [&accepted] {
        double best = -1e9;
        for (const Candidate& c : accepted)
            if (c.score > best)
                best = c.score;
        return best;
    };

    for (int pass = 0; pass < 3; ++pass) {
        // A third pass runs only when directions were given and either nothing is accepted yet or
        // the best score is under 0.25.
        if (pass == 2 && !(n > 0 && (accepted.empty() || bestAccepted() < 0.25)))
            break;

        std::vector<Set> batch;
        for (int i = 0; i < batchSize; ++i) {
            Options copy = options;
            if (copy.seed)
                copy.seed = *copy.seed - static_cast<uint32_t>(i) * 1640531535u + static_cast<uint32_t>(pass) * 145972072u;
            Set candidate = makeCandidate(reference, amount, copy);
            if (envelopeTimesOk(candidate, reference))
                batch.push_back(candidate);
        }
        if (batch.empty())
            continue;

        // The reference is rendered once, at index 0 of the first non-empty batch; offset skips
        // over it.
        const bool withReference = !referenceRendered;
        std::vector<Set> renderList;
        renderList.reserve(batch.size() + 1);
        if (withReference)
            renderList.push_back(reference);
        for (const Set& candidate : batch)
            renderList.push_back(candidate);

        MidSideLists mids, sides;
        runKeyTasks([&](int k) { renderAtKey(k, renderList, mids, sides, bank); });

        std::array<std::vector<Features>, keyCount> features;
        for (int k = 0; k < keyCount; ++k) {
            for (size_t i = 0; i < renderList.size(); ++i) {
                Features F = analyse(mids[k][i], testSampleRate);
                if (!F.silent)
                    analyseStereo(F, mids[k][i], sides[k][i], testSampleRate);
                features[k].push_back(F);
            }
        }
        if (withReference) {
            for (int k = 0; k < keyCount; ++k)
                baseline[k] = features[k][0];
            referenceRendered = true;
        }

        const size_t offset = withReference ? 1 : 0;
        for (size_t j = 0; j < batch.size(); ++j) {
            double total = 0.0;
            bool usable = true;
            // The loop stops at the first unusable key, and a rejected candidate's partial total
            // is discarded.
            for (int k = 0; k < keyCount && usable; ++k) {
                const Features& F = features[k][j + offset];
                usable = isUsable(&F, &baseline[k]);
                const double s = score(F, baseline[k], directions, driftWeight);
                total += s / 3.0;
            }
            if (usable)
                accepted.push_back({batch[j], features[loudnessKeyIndex][j + offset], total});
        }

        // With directions, the search stops once any accepted score reaches the stop level.
        // Without directions, the first batch yielding anything accepted ends it.
        if (n > 0) {
            if (bestAccepted() >= stopLevel)
                break;
        } else if (!accepted.empty()) {
            break;
        }
    }

    const int winner = pickWinner(accepted, target);
    // When nothing was accepted, fallbackCandidate's result is returned without being rendered or
    // scored.
    if (winner < 0)
        return fallbackCandidate(reference, amount, options);

    Set result = accepted[static_cast<size_t>(winner)].params;
    matchLoudness(result, reference, baseline[loudnessKeyIndex].rms, accepted[static_cast<size_t>(winner)].features.rms);
    return result;
}

} // namespace

void runKeyTasks(const std::function<void(int)>& task)
{
    // Futures last: their destructors wait for any task still running, so nothing a task writes can go away
    // under it, even when a wait below throws.
    std::future<void> tasks[keyCount];
    for (int k = 0; k < keyCount; ++k)
        tasks[k] = std::async(std::launch::async, task, k);
    for (int k = 0; k < keyCount; ++k)
        tasks[k].get();
}

// An overshoot counts half against the score. With target 1.5, a score of 2.5 weighs 1.0, so a
// candidate at 1.2 beats it.
double targetWeighted(double s, double target) { return s <= target ? s : target - 0.5 * (s - target); }

int pickWinner(const std::vector<Candidate>& accepted, double target)
{
    int winner = -1;
    // A negative weighted score can still win; only NaN is skipped, and on a tie the earlier entry
    // is kept.
    double best = 0.0;
    for (size_t i = 0; i < accepted.size(); ++i) {
        const double f = targetWeighted(accepted[i].score, target);
        if (std::isnan(f))
            continue;
        if (winner < 0 || f > best) {
            winner = static_cast<int>(i);
            best = f;
        }
    }
    return winner;
}

void renderTestNote(const Set& params, double key, const WaveBank* bank, std::vector<float>& mid,
                    std::vector<float>& side)
{
    // A fresh engine per note means no state carries over from an earlier render.
    auto engine = std::make_unique<Engine>();
    engine->prepare(testSampleRate);
    for (int p = 0; p < numParams; ++p) {
        float v = params[static_cast<size_t>(p)];
        // NaN values are not stored. All others are clamped to the table range, and stepped
        // parameters are rounded by adding 0.5 and truncating.
        if (std::isnan(v))
            continue;
        v = std::max(paramTable[p].minimum, v);
        v = std::min(paramTable[p].maximum, v);
        if (paramTable[p].stepped)
            v = static_cast<float>(static_cast<int>(v + 0.5f));
        engine->params.storePlain(p, v);
    }
    if (bank != nullptr)
        engine->pendingBank.exchange(const_cast<WaveBank*>(bank));   // the engine only reads a bank

    std::vector<float> L(testLength, 0.0f), R(testLength, 0.0f);
    // The render is silence until the note-on sample, the note held to the note-off sample, then
    // the tail up to testLength. The key is truncated to an integer.
    const int noteKey = static_cast<int>(key);
    engine->render(L.data(), R.data(), testNoteOnSample);
    engine->noteOn(noteKey, testVelocity);
    engine->render(L.data() + testNoteOnSample, R.data() + testNoteOnSample, testNoteOffSample - testNoteOnSample);
    engine->noteOff(noteKey);
    engine->render(L.data() + testNoteOffSample, R.data() + testNoteOffSample, testLength - testNoteOffSample);

    mid.resize(testLength);
    side.resize(testLength);
    for (int s = 0; s < testLength; ++s) {
        mid[s] = 0.5f * L[s] + 0.5f * R[s];
        side[s] = 0.5f * L[s] - 0.5f * R[s];
    }
}

void renderAtKey(int keyIndex, const std::vector<Set>& renderList, MidSideLists& mids, MidSideLists& sides,
                 const WaveBank* bank)
{
#if defined(__SSE__) || defined(_M_X64)
    // The engine expects its caller to flush denormals, as the plug-in's audio thread does: the test
    // notes then sound as they would live, and decaying tails cost no more than the rest.
    struct FlushDenormals {
        unsigned int saved = _mm_getcsr();
        FlushDenormals() { _mm_setcsr(saved | 0x8040u); }
        ~FlushDenormals() { _mm_setcsr(saved); }
    } flush;
#endif
    // Each task resizes and fills only its own key's entry of mids and sides.
    mids[keyIndex].resize(renderList.size());
    sides[keyIndex].resize(renderList.size());
    for (size_t i = 0; i < renderList.size(); ++i)
        renderTestNote(renderList[i], testKeys[keyIndex], bank, mids[keyIndex][i], sides[keyIndex][i]);
}

std::optional<Set> search(const Set& reference, double amount, const std::vector<Direction>& directions,
                          Options options, double strength, const WaveBank* bank)
{
    // Every exception, including thread or allocation failures during rendering, becomes an empty
    // result.
    try {
        return runSearch(reference, amount, directions, std::move(options), strength, bank);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace velmora::dsp::mutate
