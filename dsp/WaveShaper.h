#pragma once
// The wave shaper: reshapes all 95 waves of the computed bank with one set of 33 settings (spectral stages
// on the 63 measured harmonics, then time-domain bending and normalisation) and hands the result to an
// engine through its pending-bank pointer. Runs off the audio thread only.
#include "WaveBank.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velmora::dsp {

class WaveShaper {
public:
    static constexpr int settingCount = 33;
    static constexpr int outputCount = 3;

    struct SettingInfo {
        const char* name;
        const char* group;
        float minimum;
        float maximum;
        float defaultValue;
        const char* unit;   // empty where the setting has no unit
        bool isInteger;     // edited in whole steps
    };
    static const SettingInfo settingTable[settingCount];

    // Row indices of settingTable.
    enum Index : int {
        tilt, extend, extSlope, harmLimit, limitSoft, evenOdd, addEven, fundamental,
        f1Freq, f1Gain, f1Width, f2Freq, f2Gain, f2Width, combEvery, combDepth, ripple, rippleSeed,
        phSmooth, phPeak, phRandom, phSeed,
        warp, fold, drive, asym, rectify,
        decimate, bits, smooth,
        postLimit, rmsNorm, level,
    };

    struct Settings {
        // Every row's default except TILT 1.5 and EXTEND 1.0 (the "B" wave character).
        Settings();
        // The table defaults, which leave every wave untouched.
        static Settings neutral();

        float values[settingCount];
    };

    WaveShaper();
    ~WaveShaper();
    WaveShaper(const WaveShaper&) = delete;
    WaveShaper& operator=(const WaveShaper&) = delete;

    // Guards settings, rebuild and publication. Never taken on the audio thread. Recursive, so a caller
    // may hold it across several edits and a rebuild. Hold it to read lastShaped's waves from a thread
    // other than the one that rebuilds.
    mutable std::recursive_mutex mutex;

    // Write through setValue / setSettings from any thread, or hold the mutex.
    Settings settings;
    // When false, publishing hands the engine its own built-in bank.
    std::atomic<bool> on{true};
    // The unshaped waves, the input of every rebuild; never written after construction.
    const WaveBank source;
    // Output banks, created on first use and kept until the shaper is destroyed.
    std::unique_ptr<WaveBank> outputs[outputCount];
    // Output bank filled by the last rebuild, -1 before the first.
    int32_t lastOutput = -1;
    // The bank filled by the last rebuild (not owning); null before the first.
    WaveBank* lastShaped = nullptr;
    // The settings travel in the host state; there is no settings file of the shaper's own.
    bool persistToFile = true;

    // One setting: NaN keeps the previous value, anything else is clamped to the row's range.
    void setValue(int index, float value);
    // All 33 by the same rule.
    void setSettings(const Settings& values);
    Settings getSettings() const;

    // Shapes the 95 source waves into an output bank that no engine can be reading and returns it.
    // Does not look at `on` and publishes nothing.
    WaveBank* rebuild();

    // Hands the engine the bank that matches `on`: the latest shaped bank (shaping one first if none exists),
    // or builtIn when off. The engine adopts it at its next sub-block. Call it after creating the engine and
    // after every Engine::prepare, which points the oscillators back at the built-in bank.
    void publish(std::atomic<WaveBank*>& pending, WaveBank& builtIn);
    // After the settings or the on flag changed: rebuild when on, then publish.
    void rebuildAndPublish(std::atomic<WaveBank*>& pending, WaveBank& builtIn);

    // Writes nothing: no settings file format exists; the plug-in clears persistToFile.
    void save();

private:
    WaveBank* rebuildLocked();
    void publishLocked(std::atomic<WaveBank*>& pending, WaveBank& builtIn);

    // Values used by the last rebuild: a NaN that reaches the settings falls back to them.
    Settings accepted;
    // Hand-shake with the engine through the pending pointer: `sent` is the bank last stored into it;
    // `adopted` the bank the engine took before that. The engine reads at most these two, so a rebuild
    // writes only into a third bank.
    WaveBank* sent = nullptr;
    WaveBank* adopted = nullptr;
};

// The harmonic basis: cos and sin of n * (k * 2 pi) / 128 for harmonic k = 0..63 and sample n = 0..127.
struct HarmonicBasis {
    double cosTable[64][WaveBank::waveLength];
    double sinTable[64][WaveBank::waveLength];
};
void buildHarmonicBasis(HarmonicBasis& basis);
// Built once, on first use, under thread-safe static initialisation.
const HarmonicBasis& harmonicBasis();

// Harmonics 1..63 of a 128-sample wave by direct sums: x[n] = sum amplitude[k] sin(2 pi k n / 128 + phase[k]).
void analyzeHarmonics(const double* samples, double* amplitude, double* phase);
// Sums harmonics 1..count (at most 63) into the 128 samples; zero amplitudes are skipped.
void resynthesizeHarmonics(const double* amplitude, const double* phase, double* samples, int count);
// Shapes one wave; waveIndex seeds the random stages.
void shapeWave(const float* input, int waveIndex, const WaveShaper::Settings& settings, float* output);

} // namespace velmora::dsp
