#pragma once
// What the user set in the MUTATE window: amount, chaos, the six direction sliders and the eight target
// switches, kept in mutate.txt in the user's application-data folder. Message thread only.
#include <juce_core/juce_core.h>

struct MutateSettings {
    double amount = 30.0;                                      // percent, 0..100
    float directions[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}; // 0..1, 0.5 = no direction
    float chaos = 0.5f;                                        // 0..1
    bool targets[8] = {true, true, true, true, true, true, false, false};

    static constexpr const char* directionNames[6] = {"BRIGHT", "PUNCH", "MOVE", "GRIT", "LENGTH", "WIDTH"};
    static constexpr const char* directionKeys[6] = {"bright", "aggr", "move", "dirt", "len", "width"};
    static constexpr const char* targetNames[8] = {"OSC", "PITCH", "FILTER", "ENV", "LFO", "COLOR", "MATRIX", "VOICE"};

    // <application data>/Velmora/mutate.txt
    static juce::File getFile();

    // Rewrites the whole file (CR LF line ends); a failed write leaves the old file without a message.
    void save(const juce::File& file = getFile()) const;
    // Overwrites only the fields the file holds; a missing file changes nothing.
    void load(const juce::File& file = getFile());

    // +1 above 0.6, -1 below 0.4, else 0.
    static int directionSign(float sliderValue);
};
