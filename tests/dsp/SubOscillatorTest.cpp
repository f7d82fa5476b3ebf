/*
 * Tests the sub-oscillator inside CharacterStage, first on its own and then through the whole
 * stage and the whole engine at extreme settings. SubRender feeds silent blocks into
 * addSubOscillator, so what comes back is the sub alone. measuredHz turns that signal into a
 * pitch. The tests check pitch per octave mode, the plateau levels, the band-limited step
 * residual, and bounds when OSC 1 passes Nyquist and the sample rate. They also check how the
 * smoothed level fades out and how the sub resumes.
 */
#include "Engine.h"
#include "Params.h"
#include "character/CharacterStage.h"
#include "character/Ladder.h"
#include "character/SubOscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace velmora::dsp;

namespace {

// Owns one CharacterStage configured only through its sub settings, so the sub's output can be
// read without any oscillator or filter around it.
struct SubRender
{
    CharacterStage stage;

    SubRender (double rate, float level, int mode)
    {
        // The settings are written before prepare, because prepare starts smoothSub at the
        // configured level; the fade test reads smoothSub straight after construction.
        stage.settings.sub = level;
        stage.settings.subOctave = mode;
        stage.prepare (rate);
    }

    std::vector<float> run (float osc1Hz, int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            // Zero-filled, so the block holds only what addSubOscillator adds.
            float in[blockSize] = {};
            stage.addSubOscillator (in, osc1Hz);
            out.insert (out.end(), in, in + blockSize);
        }
        return out;
    }
};

// Frequency from the mean distance between upward zero crossings, interpolated between samples.
double measuredHz (const std::vector<float>& x, double rate)
{
    std::vector<double> crossings;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back (static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    if (crossings.size() < 2)
        return 0.0;
    // N crossings span N-1 periods. For example, 3 crossings at 10 and 970 at 48 kHz give 48000 *
    // 2 / 960 = 100 Hz. Fewer than two crossings return 0, which every ratio test then fails.
    return rate * static_cast<double> (crossings.size() - 1) / (crossings.back() - crossings.front());
}

TEST (SubOscillator, PitchIsOneOrTwoOctavesBelowOsc1)
{
    struct Case { double rate; float osc1Hz; int mode; double expectedHz; };
    // Mode 0 is one octave down (half of OSC 1); modes 1 and 2 are both two octaves down (a
    // quarter). The cases spread over rates from 22.05 to 96 kHz.
    const Case cases[] = {
        { 48000.0, 110.0f, 0, 55.0 },  { 48000.0, 110.0f, 1, 27.5 },   { 48000.0, 110.0f, 2, 27.5 },
        { 44100.0, 1234.5f, 0, 617.25 }, { 96000.0, 3520.0f, 1, 880.0 }, { 22050.0, 7040.0f, 2, 1760.0 },
    };
    for (const Case& c : cases)
    {
        SubRender r (c.rate, 1.0f, c.mode);
        // About one second of blocks per case, so the 2e-4 relative tolerance covers hundreds of
        // periods.
        const std::vector<float> y = r.run (c.osc1Hz, static_cast<int> (c.rate / blockSize));
        EXPECT_NEAR (measuredHz (y, c.rate) / c.expectedHz, 1.0, 2e-4) << c.rate << " " << c.osc1Hz << " " << c.mode;
    }
}

TEST (SubOscillator, LevelsAndBandLimitedSteps)
{
    const float level = 0.6f;
    // The plateau is 0.75 of the level. Modes 0 and 1 alternate between two levels, and mode 2
    // steps through four levels scaled from the same plateau.
    const double a = 0.75 * static_cast<double> (level);
    const std::vector<double> modeLevels[3] = {
        { a, -a },
        { a, -a },
        { -0.72 * 1.902 * a, -0.72 * 0.098 * a, 0.72 * 0.098 * a, 0.72 * 1.902 * a },
    };
    for (int mode = 0; mode < 3; ++mode)
    {
        SubRender r (48000.0, level, mode);
        const std::vector<float> y = r.run (110.0f, 300);
        // Away from the steps every sample sits on one of the pattern's levels; only the two samples
        // around each step carry the residual.
        std::size_t offLevel = 0;
        for (float v : y)
        {
            bool onLevel = false;
            for (double l : modeLevels[mode])
                onLevel = onLevel || std::abs (v - l) < 1e-6;
            offLevel += onLevel ? 0 : 1;
        }
        // Expected step count over 300 blocks at 110 Hz. Mode 0 steps 110 times a second, mode 1
        // half as often, and mode 2 as often as mode 0 because it has four steps per period at a
        // quarter the pitch.
        const double steps = 300.0 * blockSize * 110.0 / 48000.0 * (mode == 0 ? 1.0 : mode == 1 ? 0.5 : 1.0);
        // Each step leaves two off-level samples; the small margins absorb steps that fall across
        // the start or end of the render.
        EXPECT_LE (static_cast<double> (offLevel), 2.0 * steps + 2.0) << mode;
        EXPECT_GE (static_cast<double> (offLevel), 2.0 * steps - 4.0) << mode;
    }

    // The residual: continuous through the step's midpoint from both sides.
    EXPECT_DOUBLE_EQ (polyBlepResidual (0.0, 0.1), -1.0);
    EXPECT_NEAR (polyBlepResidual (1.0 - 1e-12, 0.1), 1.0, 1e-9);
    EXPECT_DOUBLE_EQ (polyBlepResidual (0.5, 0.1), 0.0);
    // With t/dt = 0.5 on the rising side the residual is 2 * 0.5 - 0.5² - 1 = -0.25.
    EXPECT_DOUBLE_EQ (polyBlepResidual (0.05, 0.1), 2.0 * 0.5 - 0.25 - 1.0);
}

// OSC 1 reaches the sample rate at key 127 with coarse +24 (about 50.2 kHz): the sub must stay bounded.
TEST (SubOscillator, BoundedFromNyquistToBeyondTheSampleRate)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 192000.0 })
        for (int mode = 0; mode < 3; ++mode)
            for (float hz : { 0.45f, 0.5f, 0.75f, 0.999f, 1.0f, 1.7f, 2.0f, 3.3f })
            {
                SubRender r (rate, 1.0f, mode);
                // OSC 1 is set as a multiple of the sample rate, from just below half of it up to
                // 3.3 times it.
                const float osc1Hz = static_cast<float> (hz * rate);
                const std::vector<float> y = r.run (osc1Hz, 200);
                float peak = 0.0f;
                for (float v : y)
                {
                    ASSERT_TRUE (std::isfinite (v));
                    peak = std::max (peak, std::abs (v));
                }
                // Above OSC 1's Nyquist the residual regions overlap and may reach twice the plateau, no more.
                const float plateau = mode == 2 ? 0.75f * 0.72f * 1.902f : 0.75f;
                EXPECT_LE (peak, (hz < 0.5f ? 1.0f : 2.0f) * plateau + 1e-5f) << rate << " " << hz << " " << mode;
                // At or past the sample rate the sub must be fully silent in every mode.
                if (static_cast<double> (osc1Hz) >= rate)
                    EXPECT_EQ (peak, 0.0f) << rate << " " << hz;  // above Nyquist even two octaves down
                // Phase and counter must stay wrapped to [0, 1) and 0..3 even when a block covers
                // many periods.
                EXPECT_GE (r.stage.subPhase, 0.0);
                EXPECT_LT (r.stage.subPhase, 1.0);
                EXPECT_GE (r.stage.subCounter, 0);
                EXPECT_LE (r.stage.subCounter, 3);
            }

    // Back below the sample rate the sub picks up where its counting stood.
    SubRender r (48000.0, 1.0f, 0);
    r.run (60000.0f, 10);
    const std::vector<float> y = r.run (440.0f, 100);
    EXPECT_NEAR (measuredHz (y, 48000.0), 220.0, 0.5);
}

TEST (SubOscillator, SwitchingOffFadesAndSwitchingOnContinues)
{
    SubRender r (48000.0, 0.5f, 0);
    // Exact equality: a new note starts at the target level rather than fading in.
    EXPECT_EQ (r.stage.smoothSub, 0.5);  // a note starts at its full level
    r.run (110.0f, 10);
    r.stage.settings.sub = 0.0f;
    int blocks = 0;
    // The loop ends only when smoothSub reaches exactly zero, so the smoother must snap to zero
    // once small; otherwise it runs to the 1000-block cap and the timing check fails.
    while (r.stage.smoothSub > 0.0 && blocks < 1000)
    {
        r.run (110.0f, 1);
        ++blocks;
    }
    // 10 ms time constant down to 1e-6 from 0.5.
    EXPECT_NEAR (blocks * blockSize / 48000.0, 0.01 * std::log (0.5 / 1e-6), 0.001);

    const double phase = r.stage.subPhase;
    const int counter = r.stage.subCounter;
    r.stage.settings.sub = 0.5f;
    // With OSC 1 at 0 Hz the sub's phase and counter must stay exactly where the fade left them.
    r.run (0.0f, 1);  // a stopped OSC 1 does not move the sub
    EXPECT_EQ (r.stage.subPhase, phase);
    EXPECT_EQ (r.stage.subCounter, counter);
}

// Key 127 with coarse +24 and every CHARACTER control at maximum, through the whole stage.
TEST (CharacterStageExtremes, StableAtKey127WithEverythingAtMaximum)
{
    // 127 + 24 semitones above A4 gives about 50.2 kHz, beyond both test rates.
    const float osc1Hz = static_cast<float> (440.0 * std::pow (2.0, (127.0 + 24.0 - 69.0) / 12.0));
    for (double rate : { 22050.0, 192000.0 })
    {
        CharacterStage stage;
        CharacterSettings& s = stage.settings;
        s.character = 1.0f;
        s.growl = 1.0f;
        s.sub = 1.0f;
        s.dist = 1.0f;
        s.subOctave = 2;
        s.punch = true;
        s.resonance = 1.0f;
        s.cutoffHz = static_cast<float> (15.38 * std::pow (1.084, 100));
        s.envAmount = 1.0f;
        s.vca = 1.0f;
        s.punchAttack = 1.0;
        s.punchDecay = 1.0;
        s.punchSustain = 1.0;
        s.punchRelease = 1.0;
        stage.prepare (rate);
        stage.punch.startAttack();

        // Four seconds per rate, with the punch envelope released at the halfway block.
        const int blocks = static_cast<int> (4.0 * rate / blockSize);
        double phase = 0.0;
        float peak = 0.0f;
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == blocks / 2)
                stage.punch.startRelease();
            float env1[blockSize], env2[blockSize], input[blockSize], mod[blockSize], signal[blockSize];
            std::fill (env1, env1 + blockSize, 1.0f);
            std::fill (env2, env2 + blockSize, 1.0f);
            // processPunch may reshape the two all-ones envelopes before they drive the filter
            // modulation and the amp.
            stage.processPunch (true, env1, env2);
            for (int i = 0; i < blockSize; ++i)
            {
                // A naive saw at OSC 1's (aliased) frequency, at full scale.
                phase += osc1Hz / rate;
                phase -= std::floor (phase);
                input[i] = static_cast<float> (2.0 * phase - 1.0);
                mod[i] = 108.0f * env1[i];
            }
            // The order matches a voice: the sub is added to the oscillator signal, the ladder
            // runs as a batch of one, its output is mixed, the amp envelope applies, then the
            // post-amp stage.
            stage.addSubOscillator (input, osc1Hz);
            CharacterStage* stages[1] = { &stage };
            const LadderVoiceInput entry { input, mod, 24.0f, 16.0f, env2 };
            runLadderBatch (stages, &entry, 1);
            std::copy (input, input + blockSize, signal);
            stage.mixLadder (signal);
            for (int i = 0; i < blockSize; ++i)
                signal[i] *= env2[i];
            stage.processAfterAmp (signal);
            for (int i = 0; i < blockSize; ++i)
            {
                finite = finite && std::isfinite (signal[i]) && std::isfinite (input[i]);
                peak = std::max (peak, std::abs (signal[i]));
            }
        }
        EXPECT_TRUE (finite) << rate;
        EXPECT_LT (peak, 1.0f) << rate;  // DIST's wet ceiling is about 0.81
        // The lower bound catches a stage that fell silent, which would pass the finite and
        // ceiling checks trivially.
        EXPECT_GT (peak, 0.01f) << rate;
    }
}

// The same through the whole engine: key 127 with OSC 1 two octaves up, every CHARACTER control at maximum.
TEST (CharacterStageExtremes, EngineStableAtKey127WithEverythingAtMaximum)
{
    using namespace velmora;
    for (double rate : { 22050.0, 192000.0 })
    {
        auto engine = std::make_unique<Engine>();
        engine->prepare (rate);
        ParamStore& p = engine->params;
        p.set (osc1Coarse, 48.0f);
        p.set (filterCut, 1.0f);
        p.set (filterRez, 1.0f);
        for (Param c : { bassCharacter, bassGrowl, bassSub, bassPunch, bassDist })
            p.set (c, 1.0f);
        p.set (bassSubOctave, 2.0f);
        // Full velocity on the top key; the note is released half way through three seconds of
        // 256-frame renders.
        engine->noteOn (127, 1.0f);
        std::vector<float> left (256), right (256);
        float peak = 0.0f;
        bool finite = true;
        const int renders = static_cast<int> (3.0 * rate / 256.0);
        for (int r = 0; r < renders; ++r)
        {
            if (r == renders / 2)
                engine->noteOff (127);
            engine->render (left.data(), right.data(), 256);
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                finite = finite && std::isfinite (left[i]) && std::isfinite (right[i]);
                peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
            }
        }
        EXPECT_TRUE (finite) << rate;
        // Looser ceiling than the stage test, since the engine's output also carries the rest of
        // the voice and stereo path.
        EXPECT_LT (peak, 4.0f) << rate;
        EXPECT_GT (peak, 1e-4f) << rate;
    }
}

} // namespace
