#pragma once
// The 191 synth parameters: their index, their constant description and the live store the engine reads.
#include <array>
#include <atomic>
#include <cstdint>

namespace velmora {

enum Param : int {
    osc1Wave,
    osc2Wave,
    osc3Wave,
    osc4Wave,
    osc1Coarse,
    osc2Coarse,
    osc3Coarse,
    osc4Coarse,
    osc1Fine,
    osc2Fine,
    osc3Fine,
    osc4Fine,
    vectorX,
    vectorY,
    vectorEnvOn,
    vectorPX0,
    vectorPY0,
    vectorPX1,
    vectorPY1,
    vectorPX2,
    vectorPY2,
    vectorPX3,
    vectorPY3,
    vectorPX4,
    vectorPY4,
    vectorT1,
    vectorT2,
    vectorT3,
    vectorT4,
    vectorT4A,
    vectorLoopMode,
    vectorRepeat,
    volumeGeneral,
    filterCut,
    filterRez,
    filterType,
    filterEnvAmount,
    vcaVolume,
    env1L0,
    env1L1,
    env1L2,
    env1L3,
    env1L4,
    env1T1,
    env1T2,
    env1T3,
    env1T4,
    env1T4A,
    env1LoopMode,
    env1Repeat,
    env2L0,
    env2L1,
    env2L2,
    env2L3,
    env2T1,
    env2T2,
    env2T3,
    env2T4,
    env2T4A,
    env2LoopMode,
    env2Repeat,
    voicePan1,
    voicePan2,
    voicePan3,
    voicePan4,
    voicePan5,
    voicePan6,
    voicePan7,
    voicePan8,
    voicePan9,
    voicePan10,
    voicePan11,
    voicePan12,
    voicePan13,
    voicePan14,
    voicePan15,
    voicePan16,
    voicePan17,
    voicePan18,
    voicePan19,
    voicePan20,
    voicePan21,
    voicePan22,
    voicePan23,
    voicePan24,
    voicePan25,
    voicePan26,
    voicePan27,
    voicePan28,
    voicePan29,
    voicePan30,
    voicePan31,
    voicePan32,
    chorusOn,
    chorusType,
    chorusRate,
    chorusDepth,
    chorusDryWet,
    delayOn,
    delaySync,
    delayTimeL,
    delayTimeR,
    delayFeedbackL,
    delayFeedbackR,
    delayDryWet,
    lfo1Rate,
    lfo1Wave,
    lfo1Sync,
    lfo2Rate,
    lfo2Wave,
    lfo2Sync,
    matrixMask1,
    matrixMask2,
    matrixMask3,
    matrixMask4,
    matrixMask5,
    matrixMask6,
    matrixMask7,
    matrixMask8,
    matrixAmount1,
    matrixAmount2,
    matrixAmount3,
    matrixAmount4,
    matrixAmount5,
    matrixAmount6,
    matrixAmount7,
    matrixAmount8,
    vectorMotionOn,
    vectorMotionShape,
    vectorMotionRate,
    vectorMotionDepth,
    eqOn,
    eqHpfHz,
    eqHpfSteep,
    eqSub,
    eq40,
    eq160,
    eq650,
    eq2k5,
    eqMudHz,
    eqMudQ,
    eqMudDb,
    eqAirFreq,
    eqAirDb,
    eqOutDb,
    osc1FiltType,
    osc2FiltType,
    osc3FiltType,
    osc4FiltType,
    osc1FiltCut,
    osc2FiltCut,
    osc3FiltCut,
    osc4FiltCut,
    osc1FiltRes,
    osc2FiltRes,
    osc3FiltRes,
    osc4FiltRes,
    osc1FiltEnv,
    osc2FiltEnv,
    osc3FiltEnv,
    osc4FiltEnv,
    osc1FiltKey,
    osc2FiltKey,
    osc3FiltKey,
    osc4FiltKey,
    drive,
    unisonVoices,
    unisonDetune,
    unisonSpread,
    reverbMix,
    reverbSize,
    reverbDecay,
    reverbTone,
    reverbPredelay,
    reverbShimmer,
    bassCharacter,
    bassGrowl,
    bassSub,
    bassSubOctave,
    bassPunch,
    bassDist,
    keyMode,
    glide,
    strMix,
    strRegister,
    strTone,
    strEnsemble,
    strAttack,
    strRelease,
    strLevel,
    ensembleA,
    kNumParams
};

constexpr int numParams = 191;
static_assert(kNumParams == numParams);

// The master EQ rows are a global setting: whole-set writers (undo, presets, MUTATE) leave them alone.
constexpr int firstEqParam = eqOn;
constexpr int lastEqParam = eqOutDb;
constexpr bool isEqParam(int index) { return index >= firstEqParam && index <= lastEqParam; }

struct ParamInfo {
    const char* identifier;
    float minimum;
    float maximum;
    float defaultValue;
    bool stepped;
};

extern const ParamInfo paramTable[numParams];

// Index of the row with this identifier, or -1.
int findParam(const char* identifier);

// The value rule every writer obeys: NaN is no value, then clamp to the row, then stepped rows become whole.
// Answers false for NaN (the caller keeps its value).
bool applyValueRule(int index, float v, float& out);

struct ParamStore {
    // Relaxed atomics: each value is one aligned 32-bit word, read by the audio thread while other threads write it.
    std::atomic<float> values[numParams];
    std::atomic<int32_t> writers{0};
    std::atomic<int32_t> version{0};
    // One bit per parameter, set after every write and taken by the engine's parameter application, which then
    // looks at the marked values only. A value written around the marks would never be applied: every write
    // goes through set, storePlain or resetToDefaults.
    static constexpr int markWords = (numParams + 63) / 64;
    std::atomic<uint64_t> changeMarks[markWords] = {};

    ParamStore();
    ParamStore(const ParamStore&) = delete;
    ParamStore& operator=(const ParamStore&) = delete;

    void set(Param p, float v);
    void set(int index, float v) { if (index >= 0 && index < numParams) set(static_cast<Param>(index), v); }
    float get(Param p) const { return values[p].load(std::memory_order_relaxed); }
    float get(int index) const { return values[index].load(std::memory_order_relaxed); }
    void resetToDefaults();
    // One plain store without the value rule, for writers that have applied it already.
    void storePlain(int index, float v)
    {
        values[index].store(v, std::memory_order_relaxed);
        mark(index);
    }
    void mark(int index)
    {
        changeMarks[index >> 6].fetch_or(uint64_t(1) << (index & 63), std::memory_order_release);
    }

    // Guard around a whole-set write: the engine accepts no copy while one is held.
    class ScopedWrite {
    public:
        explicit ScopedWrite(ParamStore& s) : store(&s) { store->writers.fetch_add(1, std::memory_order_acq_rel); }
        ~ScopedWrite()
        {
            store->version.fetch_add(1, std::memory_order_acq_rel);
            store->writers.fetch_sub(1, std::memory_order_acq_rel);
        }
        ScopedWrite(const ScopedWrite&) = delete;
        ScopedWrite& operator=(const ScopedWrite&) = delete;
    private:
        ParamStore* store;
    };
};

using ParamValues = std::array<float, numParams>;

// One whole-set write of everything but the master EQ; NaN entries are skipped.
void restoreParams(const float* values, ParamStore& store);
ParamValues snapshotParams(const ParamStore& store);

} // namespace velmora
