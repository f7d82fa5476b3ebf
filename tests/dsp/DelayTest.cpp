#include "Delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace velmora::dsp;

namespace {

// Runs a signal through the line in sub-blocks of 32 and returns the output.
std::vector<float> run(DelayLine& line, std::vector<float> signal)
{
    for (size_t i = 0; i < signal.size(); i += blockSize) {
        const int n = static_cast<int>(std::min<size_t>(blockSize, signal.size() - i));
        line.process(signal.data() + i, n);
    }
    return signal;
}

// A line with wet 1 and feedback 0, settled at the given time.
void setUp(DelayLine& line, double sampleRate, float ms, float feedback = 0.0f)
{
    line.prepare(sampleRate);
    line.setFeedback(feedback);
    line.feedbackCurrent = line.feedbackTarget;
    line.setTimeMs(ms);
    line.jumpToTime();
}

int firstNonZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

} // namespace

TEST(DelayTimeLaw, FreeAndSyncedPoints)
{
    struct Case { float x; bool synced; float ms; };
    const Case cases[] = {
        { 0.0f, false, 0.0f }, { 0.6f, false, 500.0f }, { 0.65f, false, 600.0f }, { 0.95f, false, 2500.0f },
        { 1.0f, false, 3000.0f }, { 7.0f, false, 3000.0f }, { -0.5f, false, 0.0f }, { 0.99999994f, false, 2999.9993f },
        { 0.0f, true, 62.5f }, { 0.5f, true, 1000.0f }, { 0.99f, true, 4500.0f }, { 1.0f, true, 4500.0f }, { -1.0f, true, 62.5f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(delayTimeMs(c.x, c.synced, 120.0), c.ms, 0.01f) << c.x << (c.synced ? " synced" : " free");
}

TEST(DelayTimeLaw, SixteenSyncedSteps)
{
    const float stepMs[16] = { 62.5f, 71.428574f, 83.333336f, 100.0f, 125.0f, 166.66667f, 250.0f, 500.0f,
                               1000.0f, 1500.0f, 2000.0f, 2500.0f, 3000.0f, 3500.0f, 4000.0f, 4500.0f };
    for (int s = 0; s < 16; ++s) {
        const float from = static_cast<float>(s) / 16.0f;
        EXPECT_FLOAT_EQ(delayTimeMs(from, true, 120.0), stepMs[s]) << "step " << s;
        EXPECT_FLOAT_EQ(delayTimeMs(from + 0.03f, true, 120.0), stepMs[s]) << "inside step " << s;
        if (s > 0) {
            EXPECT_FLOAT_EQ(delayTimeMs(std::nextafter(from, 0.0f), true, 120.0), stepMs[s - 1]) << "below step " << s;
        }
    }
}

// The echo of an impulse arrives at the asked time, within one sample, free and at every synced step.
TEST(DelayLine, EchoTimesWithinOneSample)
{
    std::vector<float> knobs;
    std::vector<bool> synced;
    for (float x : { 0.0f, 0.05f, 0.3f, 0.6f, 0.65f, 0.87f, 1.0f }) {
        knobs.push_back(x);
        synced.push_back(false);
    }
    for (int s = 0; s < 16; ++s) {
        knobs.push_back(static_cast<float>(s) / 16.0f);
        synced.push_back(true);
    }
    DelayLine line;
    for (double sampleRate : { 44100.0, 48000.0 }) {
        for (size_t k = 0; k < knobs.size(); ++k) {
            const float ms = delayTimeMs(knobs[k], synced[k], 120.0);
            setUp(line, sampleRate, ms);
            std::vector<float> signal(static_cast<size_t>(ms * sampleRate * 0.001) + 256, 0.0f);
            signal[0] = 1.0f;
            const std::vector<float> out = run(line, signal);
            // wet 1: the dry impulse is gone, only the echo remains
            const int at = firstNonZero(out);
            ASSERT_GE(at, 0) << ms << " ms";
            EXPECT_NEAR(at, ms * sampleRate * 0.001, 1.0) << ms << " ms at " << sampleRate;
            EXPECT_FLOAT_EQ(out[static_cast<size_t>(at)], 1.0f);
        }
    }
}

TEST(DelayLine, LongestTimeIsCappedToTheRing)
{
    DelayLine line;
    setUp(line, 96000.0, 4500.0f);
    EXPECT_FLOAT_EQ(line.timeTargetMs, line.maxTimeMs);
    EXPECT_NEAR(line.maxTimeMs, 2730.6665f, 0.001f);
    EXPECT_EQ(line.targetSamples, 262143);
    std::vector<float> signal(262400, 0.0f);
    signal[0] = 1.0f;
    EXPECT_EQ(firstNonZero(run(line, signal)), 262144);
}

// Successive echoes fall by the feedback ratio.
TEST(DelayLine, FeedbackDecayRatio)
{
    for (float feedback : { 0.25f, 0.5f, 0.9f }) {
        DelayLine line;
        setUp(line, 48000.0, 10.0f, feedback);   // 480 samples: echoes at 481, 962, ...
        std::vector<float> signal(481 * 6 + 64, 0.0f);
        signal[0] = 1.0f;
        const std::vector<float> out = run(line, signal);
        for (int k = 1; k < 5; ++k) {
            const float echo = out[static_cast<size_t>(481 * k)];
            const float next = out[static_cast<size_t>(481 * (k + 1))];
            EXPECT_NEAR(next / echo, feedback, 1e-6f) << "feedback " << feedback << " echo " << k;
        }
    }
}

// Feedback asked above 0.99 with a loud input: the node saturates softly and never reaches 5.
TEST(DelayLine, LoudInputWithFullFeedbackStaysBounded)
{
    DelayLine line;
    line.prepare(48000.0);
    line.setFeedback(1.5f);
    EXPECT_FLOAT_EQ(line.feedbackTarget, 0.99f);
    line.setTimeMs(7.0f);
    line.jumpToTime();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> loud(-20.0f, 20.0f);
    float peakOut = 0.0f;
    float block[blockSize];
    for (int b = 0; b < 48000 * 5 / blockSize; ++b) {
        for (float& s : block)
            s = b < 3000 ? loud(rng) : 0.0f;
        line.process(block);
        for (float s : block) {
            ASSERT_TRUE(std::isfinite(s));
            peakOut = std::max(peakOut, std::fabs(s));
        }
    }
    float peakNode = 0.0f;
    for (int i = 0; i < DelayLine::ringSize; ++i)
        peakNode = std::max(peakNode, std::fabs(line.ring[static_cast<size_t>(i)]));
    // tanh rounds to 1 in float far above the knee, so 5 itself is the float bound
    EXPECT_LE(peakNode, 5.0f);
    EXPECT_GT(peakNode, 4.0f);  // it did saturate
    EXPECT_LE(peakOut, 5.0f);   // wet 1: the output is the delayed node
}

// A time change crosses from the old to the new read position with smoothstep weights over 20 ms.
TEST(DelayLine, TimeChangeCrossfadesOverTwentyMs)
{
    DelayLine line;
    setUp(line, 48000.0, 10.0f);   // D = 480
    auto ramp = [](int n) { return 1e-4f * static_cast<float>(n); };
    std::vector<float> signal(4000);
    for (int n = 0; n < 4000; ++n)
        signal[static_cast<size_t>(n)] = ramp(n);
    run(line, std::vector<float>(signal.begin(), signal.begin() + 2000));
    line.setTimeMs(20.0f);         // D = 960
    std::vector<float> tail(signal.begin() + 2000, signal.end());
    const std::vector<float> out = run(line, tail);
    // output = (1 - h) x[n - 481] + h x[n - 961] gives h back from the ramp
    std::vector<float> h(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const int n = 2000 + static_cast<int>(i);
        h[i] = (ramp(n - 481) - out[i]) / (ramp(n - 481) - ramp(n - 961));
    }
    EXPECT_NEAR(h[0], 0.0f, 1e-3f);
    EXPECT_NEAR(h[479], 0.5f, 1e-3f);   // 480 steps of 1/960: p = 0.5
    EXPECT_NEAR(h[958], 1.0f, 1e-3f);
    EXPECT_NEAR(h[959], 1.0f, 1e-4f);   // p = 1 at the 960th sample: done
    for (size_t i = 960; i < h.size(); ++i)
        ASSERT_NEAR(h[i], 1.0f, 1e-4f);
    for (size_t i = 1; i < 960; ++i)
        ASSERT_GE(h[i], h[i - 1] - 1e-4f);
    EXPECT_FALSE(line.crossfading);
    EXPECT_FLOAT_EQ(line.timeCurrentMs, 20.0f);
}

// After a clear nothing of the old history comes back, at any read distance, while new input echoes
// as usual: the clear is logical, so it must hide every stale ring entry.
TEST(DelayLine, ClearSilencesTheWholeHistory)
{
    for (float ms : { 0.0f, 10.0f, 1000.0f, 5461.0f }) {
        DelayLine line;
        setUp(line, 48000.0, ms, 0.9f);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float> loud(DelayLine::ringSize + 1000);
        for (float& s : loud)
            s = noise(rng);
        run(line, loud);
        line.clear();
        const std::vector<float> out = run(line, std::vector<float>(DelayLine::ringSize + 1000, 0.0f));
        EXPECT_EQ(firstNonZero(out), -1) << ms << " ms";

        // and an impulse right after a clear echoes once at its time, nothing before it
        run(line, loud);
        line.clear();
        std::vector<float> impulse(static_cast<size_t>(ms * 48.0f) + 64, 0.0f);
        impulse[0] = 1.0f;
        const std::vector<float> echo = run(line, impulse);
        EXPECT_EQ(firstNonZero(echo), static_cast<int>(ms * 48.0f) + 1) << ms << " ms";
    }
}

// A longer time asked right after a clear must not reach behind the cleared point either.
TEST(DelayLine, TimeChangeAfterClearReadsSilence)
{
    DelayLine line;
    setUp(line, 48000.0, 10.0f, 0.5f);
    std::vector<float> loud(DelayLine::ringSize, 0.5f);
    run(line, loud);
    line.clear();
    line.setTimeMs(3000.0f);
    const std::vector<float> out = run(line, std::vector<float>(48000, 0.0f));
    EXPECT_EQ(firstNonZero(out), -1);
}
