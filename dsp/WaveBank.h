#pragma once
// The 95 computed single-cycle waves the oscillators play, and their display names and numbers.
#include <cstdint>

namespace velmora::dsp {

// A plain value: copying a bank copies its samples. Wave 95 (noise) has no storage; the oscillator makes it.
struct WaveBank {
    static constexpr int waveCount = 95;   // stored waves 0..94
    static constexpr int waveLength = 128; // samples per cycle
    static constexpr int noiseWave = 95;

    // Builds all 95 waves (zero mean, peak exactly 1). Allocates nothing; safe on several threads at once.
    WaveBank();

    // waves[w][k]: sample k of wave w, the value at phase k/128 of one cycle.
    float waves[waveCount][waveLength];
};

struct WaveFamily {
    int32_t first;
    int32_t count;
    const char* name;
};

inline constexpr WaveFamily waveFamilies[7] = {
    {0, 1, "SINE"},
    {1, 15, "SAW"},
    {16, 15, "SQUARE"},
    {31, 15, "PULSE"},
    {46, 15, "TRI-SAW"},
    {61, 15, "ORGAN"},
    {76, 19, "SPECTRUM"},
};

enum class WaveCategory : int32_t { soft = 0, bright = 1, metal = 2, experiment = 3 };

inline constexpr const char* waveCategoryNames[4] = {"SOFT", "BRIGHT", "METAL", "EXPERIMENT"};

struct NamedWave {
    int32_t wave;     // slot 0..94
    int32_t category; // a WaveCategory
    int32_t number;   // 1-based within the category; the recipe index is number - 1
};

inline constexpr NamedWave namedWaves[43] = {
    // BRIGHT
    {1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 1, 4}, {5, 1, 5},
    {6, 1, 6}, {7, 1, 7}, {8, 1, 8}, {9, 1, 9}, {11, 1, 10},
    // METAL
    {16, 2, 1}, {18, 2, 2}, {19, 2, 3}, {21, 2, 4}, {23, 2, 5},
    {24, 2, 6}, {25, 2, 7}, {27, 2, 8}, {29, 2, 9},
    // EXPERIMENT
    {37, 3, 1}, {39, 3, 2}, {40, 3, 3}, {42, 3, 4}, {43, 3, 5}, {44, 3, 6},
    {45, 3, 7}, {76, 3, 8}, {79, 3, 9}, {81, 3, 10}, {83, 3, 11},
    // SOFT
    {46, 0, 1}, {47, 0, 2}, {48, 0, 3}, {49, 0, 4}, {51, 0, 5}, {53, 0, 6}, {54, 0, 7},
    {56, 0, 8}, {59, 0, 9}, {60, 0, 10}, {64, 0, 11}, {67, 0, 12}, {68, 0, 13},
};

// Display name of a wave index: a named wave's category, else its family; "NOISE" for 95, "?" outside 0..95.
const char* waveName(int wave);
// The number shown after the name; 0 outside 0..94.
int waveNumber(int wave);
// The family row holding the index (the SINE row for an index outside 0..94).
const WaveFamily& waveFamilyOf(int wave);

} // namespace velmora::dsp
