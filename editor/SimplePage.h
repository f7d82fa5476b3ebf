#pragma once
// The editor's front page: the whole sound in thirteen captioned boxes. Its knobs are linked: a move also writes the
// parameters the knob stands for together with its own (applyParamLinks), and so do MIDI assignments learned on them.
#include "Engine.h"
#include "pads/CharacterPad.h"
#include "pads/VectorPad.h"
#include "widgets/ChoiceBar.h"
#include "widgets/ParamKnob.h"
#include "widgets/WaveBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class SimpleView : public juce::Component, private juce::Timer {
public:
    using PresetBaselineFunction = std::function<const std::array<float, velmora::numParams>&()>;

    // getPresetBaseline: the owner's values at the last preset load (the pads' double click restores them);
    // openEqWindow: called by "FULL EQ..." (may be empty).
    SimpleView(velmora::ParamStore& store, const velmora::dsp::Engine& engine, PresetBaselineFunction getPresetBaseline,
               std::function<void()> openEqWindow);
    ~SimpleView() override;

    // Brings every control in line with the store; writes nothing.
    void refreshFromStore();
    // Every pad's dot back to the middle.
    void centrePads();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // How a box of the given layer letter is drawn; every text readable on what lies behind it.
    struct SectionColours {
        juce::Colour fill, outline, badge, badgeText, caption;
    };
    static SectionColours sectionColours(char layer);

    struct Section {
        juce::Rectangle<int> bounds;
        const char* title;
        char layer;  // 'A' vector sound, 'B' string machine, '+' both
        juce::Rectangle<int> caption;  // where the title is drawn: one line, or two when one does not hold it
    };
    static juce::Font captionFont();

    velmora::ParamStore& store;
    std::function<void()> openEqWindow;

    std::unique_ptr<VectorPad> vectorPad;
    std::array<std::unique_ptr<WaveBox>, 4> waveBoxes;
    std::array<std::unique_ptr<ParamKnob>, 4> tuneKnobs, toneKnobs;

    std::unique_ptr<ParamKnob> cutoffKnob, resonanceKnob, envelopeKnob;
    std::unique_ptr<ParamKnob> attackKnob, decayKnob, sustainKnob, releaseKnob;
    std::unique_ptr<ParamKnob> driveKnob, unisonKnob, detuneKnob;
    std::unique_ptr<ParamKnob> chorusKnob, chorusDepthKnob, delayKnob, delayTimeKnob, feedbackKnob;
    std::unique_ptr<ParamKnob> motionKnob, speedKnob, rangeKnob;
    std::unique_ptr<ParamKnob> reverbKnob, sizeKnob, reverbDecayKnob, reverbToneKnob, shimmerKnob;

    std::array<juce::TextButton, 4> filterTypeButtons;  // LP, HP, BP, NOTCH
    juce::TextButton fullEqButton;

    std::unique_ptr<ParamKnob> characterKnob, growlKnob, distKnob, subKnob, glideKnob;
    std::unique_ptr<ParamKnob> mixKnob, levelKnob, registerKnob, bodyToneKnob, ensembleKnob, stringAttackKnob,
        stringReleaseKnob, ensembleAKnob;

    std::unique_ptr<ChoiceBar> keyModeBar;
    std::unique_ptr<ChoiceBar> subOctaveBar;
    juce::TextButton punchButton;

    std::vector<std::unique_ptr<CharacterPad>> pads;  // TONE, SPACE, MOTION, SHAPE
    std::vector<ParamKnob*> knobs;                    // every knob, in creation order
    std::vector<Section> sections;                    // the boxes of the last layout

    // CHORUS and DELAY show whether their effect is on: "off" and a dimmed knob while it is not.
    struct EffectSwitch {
        ParamKnob* knob;
        velmora::Param onSwitch;
        int shown;  // the state last shown: 1 on, 0 off, -1 not yet
    };
    std::array<EffectSwitch, 2> effectSwitches{};
    static constexpr float offKnobAlpha = 0.4f;

private:
    void timerCallback() override;
    std::unique_ptr<ParamKnob> makeKnob(velmora::Param param, const juce::String& name,
                                        std::function<juce::String(double)> formatter, juce::Colour accent);
    // captionRight: where the caption must end (a button in the box's top edge), or 0 for the box's own margin.
    juce::Rectangle<int> contentArea(juce::Rectangle<int> box, const char* title, char layer, int captionRight = 0);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SimpleView)
};
