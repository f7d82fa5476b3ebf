/*
 * Builds the simple editor page: knobs, choice bars, buttons, the vector pad and four drag pads,
 * all reading and writing the shared parameter store, laid out in four rows of captioned boxes.
 * Every knob comes from makeKnob, which routes its moves to applyParamLinks so partner parameters
 * follow in the same call. The store is the only source of truth: a ten-per-second timer pulls
 * every control back from it, so changes from presets or the advanced page show up here. resized
 * measures the boxes and records them through contentArea, and paint draws only what the last
 * layout recorded.
 */
#include "SimplePage.h"

#include "Delay.h"
#include "Envelope.h"
#include "FontShim.h"
#include "HandEdits.h"
#include "Legibility.h"
#include "ParamLinks.h"
#include "Reverb.h"
#include "Theme.h"
#include "VectorSection.h"
#include "filter/VoiceFilter.h"

#include <algorithm>
#include <cmath>

namespace {

using velmora::Param;

// Value texts round halves to even (the default floating-point rounding mode).
juce::String nearest(double x) { return juce::String(static_cast<juce::int64>(std::nearbyint(x))); }

// 0.125 gives 12.5, which rounds to even: "12 %".
juce::String percent(double v) { return nearest(100.0 * v) + " %"; }

// Times of a second or more switch to seconds with two decimals, so 1500 ms is shown in seconds.
juce::String envelopeTime(double v)
{
    const float t = velmora::dsp::envelopeTimeMs(static_cast<float>(v));
    if (t >= 1000.0f)
        return juce::String(t / 1000.0f, 2) + " s";
    return nearest(t) + " ms";
}

// Rate is 0.02 Hz × 500^v, so v = 0 is 0.02 Hz and v = 1 is 10 Hz; below 1 Hz (v under about 0.63)
// the period is shown instead, e.g. v = 0.5 gives 0.447 Hz, shown as 2.2 s.
juce::String motionRate(double v)
{
    const float r = std::pow(500.0f, static_cast<float>(v)) * 0.02f;
    if (r < 1.0f)
        return juce::String(1.0f / r, 1) + " s";
    return juce::String(r, 2) + " Hz";
}

// A stored 24 means no transposition: 31 reads "+7 st", and 12 reads "-12 st" with the minus
// coming from the number.
juce::String oscTune(double v)
{
    const int k = static_cast<int>(v) - 24;
    return (k > 0 ? "+" : "") + juce::String(k) + " st";
}

// 20 Hz × 1000^v: v = 0 is 20 Hz, v = 0.5 about 632 Hz; from 0.999 it reads "open", the point
// where applyOscFilterLink switches the oscillator filter from type 1 back to 0.
juce::String oscTone(double v)
{
    if (v >= 0.999)
        return "open";
    return nearest(20.0f * std::pow(1000.0f, static_cast<float>(v))) + " Hz";
}

// Rounds to whole percent first, so v = 0.004 already reads "A only"; v = 0.3 reads "70 | 30", A's
// share first.
juce::String layerMix(double v)
{
    const double a = std::nearbyint(100.0 * v);
    if (a <= 0.0)
        return "A only";
    if (a >= 100.0)
        return "B only";
    return juce::String(static_cast<int>(100.0 - a)) + " | " + juce::String(static_cast<int>(a));
}

juce::String stringTimeMs(double t) { return nearest(1000.0 * t) + " ms"; }

// Taking from a side never removes more than is left, so no size goes below 0.
juce::Rectangle<int> takeTop(juce::Rectangle<int>& r, int n) { return r.removeFromTop(std::clamp(n, 0, r.getHeight())); }
juce::Rectangle<int> takeBottom(juce::Rectangle<int>& r, int n)
{
    return r.removeFromBottom(std::clamp(n, 0, r.getHeight()));
}
juce::Rectangle<int> takeLeft(juce::Rectangle<int>& r, int n) { return r.removeFromLeft(std::clamp(n, 0, r.getWidth())); }
// Each control sits 2 px inside its slot on every side, leaving 4 px between neighbours.
juce::Rectangle<int> cell(juce::Rectangle<int> r) { return r.reduced(2); }

// Gives each knob the next columnWidth pixels from the left in list order; once the area is used
// up, later knobs get zero width.
template <typename Knob>
void placeInColumns(juce::Rectangle<int> area, int columnWidth, std::initializer_list<Knob*> knobs)
{
    for (Knob* k : knobs)
        k->setBounds(cell(takeLeft(area, columnWidth)));
}

constexpr int filterTypeGroup = 4711;
constexpr int keyModeGroup = 4712;
constexpr int subOctaveGroup = 4713;

const char* const oscTitles[4] = {"OSC 1", "OSC 2", "OSC 3", "OSC 4"};

} // namespace

SimpleView::SimpleView(velmora::ParamStore& s, const velmora::dsp::Engine& engine,
                       PresetBaselineFunction getPresetBaseline, std::function<void()> openEq)
    : store(s), openEqWindow(std::move(openEq))
{
    using namespace velmora;
    const char* filterTypeNames[4] = {"LP", "HP", "BP", "NOTCH"};
    for (int i = 0; i < 4; ++i)
        filterTypeButtons[static_cast<size_t>(i)].setButtonText(filterTypeNames[i]);
    fullEqButton.setButtonText("FULL EQ...");
    punchButton.setButtonText("PUNCH");

    juce::Colour violet = themeColour(0xffa77bd9);
    const juce::Colour grey = themeColour(0xffa4a6b0);

    vectorPad = std::make_unique<VectorPad>(store, engine);
    addAndMakeVisible(*vectorPad);

    motionKnob = makeKnob(vectorMotionShape, "MOTION",
                          [](double v) { return juce::String(dsp::motionShapeName(static_cast<int>(v))); }, violet);
    speedKnob = makeKnob(vectorMotionRate, "SPEED", motionRate, violet);
    rangeKnob = makeKnob(vectorMotionDepth, "RANGE", percent, violet);
    // Per oscillator the parameters are reached as osc1X + n, so each family of four must be
    // consecutive in Param.
    for (size_t n = 0; n < 4; ++n) {
        const int i = static_cast<int>(n);
        waveBoxes[n] = std::make_unique<WaveBox>(store, static_cast<Param>(osc1Wave + i));
        addAndMakeVisible(*waveBoxes[n]);
        tuneKnobs[n] = makeKnob(static_cast<Param>(osc1Coarse + i), "TUNE", oscTune, violet);
        toneKnobs[n] = makeKnob(static_cast<Param>(osc1FiltCut + i), "TONE", oscTone, violet);
    }
    cutoffKnob = makeKnob(filterCut, "CUTOFF",
                          [](double v) { return nearest(dsp::filterCutoffHz(static_cast<float>(v))) + " Hz"; },
                          violet);
    resonanceKnob = makeKnob(filterRez, "RESONANCE", percent, violet);
    envelopeKnob = makeKnob(filterEnvAmount, "ENVELOPE", percent, violet);

    for (int i = 0; i < 4; ++i) {
        auto& button = filterTypeButtons[static_cast<size_t>(i)];
        button.setRadioGroupId(filterTypeGroup);
        button.setClickingTogglesState(true);
        button.setColour(juce::TextButton::buttonOnColourId, violet.darker(0.3f));
        // Only the button that ends up on writes; its index 0..3 is the stored filter type, in
        // filterTypeNames order.
        button.onClick = [this, i] {
            if (filterTypeButtons[static_cast<size_t>(i)].getToggleState())
                HandHold::around(store, {filterType},
                                 [this, i] { store.set(filterType, static_cast<float>(std::clamp(i, 0, 3))); });
        };
        addAndMakeVisible(button);
    }

    attackKnob = makeKnob(env2T1, "ATTACK", envelopeTime, violet);
    decayKnob = makeKnob(env2T2, "DECAY", envelopeTime, violet);
    sustainKnob = makeKnob(env2L3, "SUSTAIN", percent, violet);
    releaseKnob = makeKnob(env2T4, "RELEASE", envelopeTime, violet);
    driveKnob = makeKnob(drive, "DRIVE", [](double v) { return nearest(24.0 * v) + " dB"; }, violet);
    unisonKnob = makeKnob(unisonVoices, "UNISON",
                          [](double v) {
                              const int n = static_cast<int>(v);
                              return n > 1 ? juce::String(n) + " voices" : juce::String("off");
                          },
                          violet);
    detuneKnob = makeKnob(unisonDetune, "DETUNE", [](double v) { return juce::String(50.0 * v, 1) + " ct"; }, violet);
    // CHORUS and DELAY set the mix; with the effect switched off (on the advanced page, by a preset) the mix is kept
    // but unheard, so the knob says "off" and is drawn dimmed until the effect is on again.
    const auto mixOrOff = [this](Param onSwitch) {
        return [this, onSwitch](double v) { return store.get(onSwitch) > 0.5f ? percent(v) : juce::String("off"); };
    };
    chorusKnob = makeKnob(chorusDryWet, "CHORUS", mixOrOff(chorusOn), grey);
    chorusDepthKnob = makeKnob(chorusDepth, "CH. DEPTH", percent, grey);
    delayKnob = makeKnob(delayDryWet, "DELAY", mixOrOff(delayOn), grey);
    delayTimeKnob = makeKnob(delayTimeL, "DLY TIME",
                             [](double v) {
                                 return nearest(dsp::delayTimeMs(static_cast<float>(v), false, 120.0)) + " ms";
                             },
                             grey);
    feedbackKnob = makeKnob(delayFeedbackL, "FEEDBACK", percent, grey);
    reverbKnob = makeKnob(reverbMix, "REVERB", percent, grey);
    sizeKnob = makeKnob(reverbSize, "SIZE", percent, grey);
    reverbDecayKnob = makeKnob(reverbDecay, "DECAY",
                               [](double v) {
                                   return juce::String(dsp::reverbDecaySeconds(static_cast<float>(v)), 1) + " s";
                               },
                               grey);
    reverbToneKnob = makeKnob(reverbTone, "TONE", percent, grey);
    shimmerKnob = makeKnob(reverbShimmer, "SHIMMER", percent, grey);

    fullEqButton.onClick = [this] {
        if (openEqWindow)
            openEqWindow();
    };
    addAndMakeVisible(fullEqButton);

    characterKnob = makeKnob(bassCharacter, "CHARACTER", percent, violet);
    characterKnob->setTooltip("Filter: the vector filter (left) fades into a 24 dB ladder with saturation (right), at "
                              "the same cutoff and resonance. Bite and weight.");
    growlKnob = makeKnob(bassGrowl, "GROWL", percent, violet);
    growlKnob->setTooltip("A cable from the output back into the filter: dirt and bite; with high resonance it "
                          "growls. Stronger with CHARACTER to the right.");
    distKnob = makeKnob(bassDist, "DIST", percent, violet);
    distKnob->setTooltip("Drive after the amplifier: from warm to a hard clip.");
    subKnob = makeKnob(bassSub, "SUB", percent, violet);
    subKnob->setTooltip("Sub oscillator: a square below OSC 1 (pick the octave with the buttons above).");
    glideKnob = makeKnob(glide, "GLIDE",
                         [](double v) {
                             if (v < 0.005)
                                 return juce::String("off");
                             return juce::String(2000.0 * v * v, 0) + " ms";
                         },
                         violet);
    glideKnob->setTooltip("Glide between notes (MONO and LEGATO only).");

    keyModeBar = std::make_unique<ChoiceBar>(
        store, keyMode, std::vector<juce::String>{"POLY", "MONO", "LEGATO"}, violet, keyModeGroup,
        "POLY: chords. MONO: one note, every key restarts the envelopes. LEGATO: one note, overlapping keys only "
        "slide.");
    subOctaveBar = std::make_unique<ChoiceBar>(
        store, bassSubOctave, std::vector<juce::String>{"-1", "-2", "25%"}, violet, subOctaveGroup,
        "Sub: one octave down, two octaves down, or two octaves down as a narrow pulse (nasal).");
    subOctaveBar->setVertical(true);
    addAndMakeVisible(*keyModeBar);
    addAndMakeVisible(*subOctaveBar);

    punchButton.setClickingTogglesState(true);
    punchButton.setColour(juce::TextButton::buttonOnColourId, violet.darker(0.3f));
    punchButton.setTooltip("A very fast analog-style envelope for the filter and the volume (times from the ATTACK / "
                           "DECAY / SUSTAIN / RELEASE knobs).");
    // The stored value follows the new toggle state: 1 when on, 0 when off.
    punchButton.onClick = [this] {
        HandHold::around(store, {bassPunch},
                         [this] { store.set(bassPunch, punchButton.getToggleState() ? 1.0f : 0.0f); });
    };
    addAndMakeVisible(punchButton);

    violet = themeColour(0xffa77bd9);
    const juce::Colour teal = themeColour(0xff3cbfa8);
    const juce::Colour lightGrey = themeColour(0xffd0d0d8);
    mixKnob = makeKnob(strMix, "A / B", layerMix, lightGrey);
    mixKnob->setTooltip("Layer mix: left is the vector sound only (A), right is the string machine only (B), in the "
                        "middle both at full level.");
    levelKnob = makeKnob(strLevel, "LEVEL", percent, teal);
    levelKnob->setTooltip("The level of the strings (B) against the vector sound.");
    registerKnob = makeKnob(strRegister, "REGISTER",
                            [](double v) {
                                if (v < 0.02)
                                    return juce::String("8'");
                                if (v > 0.98)
                                    return juce::String("4'");
                                return juce::String("8' + 4'");
                            },
                            teal);
    registerKnob->setTooltip("Register: left is 8' (the key's pitch), right is 4' (an octave up, brighter), in the "
                             "middle both at once.");
    bodyToneKnob = makeKnob(strTone, "BODY TONE", percent, teal);
    bodyToneKnob->setTooltip("Body tone: from warm and dark to bright and open. The body is fixed, so low notes stay "
                             "full and high notes soft.");
    ensembleKnob = makeKnob(strEnsemble, "ENSEMBLE", percent, teal);
    ensembleKnob->setTooltip("Ensemble on the strings: slow and fast shimmer at once, wide stereo. Turns the "
                             "oscillators into a string section.");
    stringAttackKnob = makeKnob(strAttack, "ATTACK",
                                [](double v) {
                                    const double t = 8.0 * v * v * v + 0.004;
                                    return t < 1.0 ? stringTimeMs(t) : juce::String(t, 2) + " s";
                                },
                                teal);
    stringAttackKnob->setTooltip("How the strings rise, from a hit to a very slow swell (up to 8 s).");
    stringReleaseKnob = makeKnob(strRelease, "RELEASE",
                                 [](double v) {
                                     const double t = 12.0 * std::pow(v, 2.5) + 0.05;
                                     return t < 1.0 ? stringTimeMs(t) : juce::String(t, 1) + " s";
                                 },
                                 teal);
    stringReleaseKnob->setTooltip(
        "How long the strings fade after the key is let go (up to 12 s), evenly like string machines.");
    ensembleAKnob = makeKnob(ensembleA, "ENSEMBLE A", percent, violet);
    ensembleAKnob->setTooltip("The string machine's ensemble on the vector sound (A): its pads keep evolving, with "
                              "the shimmer of a string section.");

    // The list fixes what each pad snapshots before a drag, the map turns drag deltas into values,
    // and the baseline getter supplies the preset values a double click returns to.
    pads.push_back(std::make_unique<CharacterPad>(store, "TONE", "DARK", "BRIGHT", "SOFT", "HARD", tonePadParams(),
                                                  applyTonePad, getPresetBaseline));
    pads.push_back(std::make_unique<CharacterPad>(store, "SPACE", "DRY", "WET", "NARROW", "WIDE", spacePadParams(),
                                                  applySpacePad, getPresetBaseline));
    pads.push_back(std::make_unique<CharacterPad>(store, "MOTION", "STILL", "MOVING", "SLOW", "FAST",
                                                  motionPadParams(), applyMotionPad, getPresetBaseline));
    pads.push_back(std::make_unique<CharacterPad>(store, "SHAPE", "SHORT", "LONG", "SOFT", "SHARP", shapePadParams(),
                                                  applyShapePad, getPresetBaseline));
    for (auto& pad : pads)
        addAndMakeVisible(*pad);

    // shown starts at -1, neither 0 nor 1, so the first refresh sets both knobs' label and alpha
    // whatever the switches hold.
    effectSwitches = {{{chorusKnob.get(), chorusOn, -1}, {delayKnob.get(), delayOn, -1}}};
    // Refreshing once here lets the first paint show the store's values without waiting for a
    // tick.
    refreshFromStore();
    startTimerHz(10);
}

SimpleView::~SimpleView()
{
    // Stops the ticks before the controls that timerCallback touches are destroyed.
    stopTimer();
}

std::unique_ptr<ParamKnob> SimpleView::makeKnob(velmora::Param param, const juce::String& name,
                                                std::function<juce::String(double)> formatter, juce::Colour accent)
{
    auto knob = std::make_unique<ParamKnob>(store, param, name, std::move(formatter), accent, false);
    // The knob has written its own value already; the partners follow in the same call.
    knob->onChange = [this, param](float value) { applyParamLinks(store, param, value); };
    knob->linked = true;
    knob->alsoMoves = paramLinkPartners(param);
    addAndMakeVisible(*knob);
    // knobs keeps plain pointers for refreshFromStore; the member the returned unique_ptr is
    // stored in owns the knob, so both live as long as the view.
    knobs.push_back(knob.get());
    return knob;
}

void SimpleView::refreshFromStore()
{
    for (auto& box : waveBoxes)
        box->syncFromStore();
    for (ParamKnob* knob : knobs)
        knob->syncFromStore();
    // Only a flip of the on switch touches a knob: its label is re-formatted and the slider dimmed
    // to offKnobAlpha or restored, once per flip.
    for (auto& effect : effectSwitches) {
        const bool on = store.get(effect.onSwitch) > 0.5f;
        if (effect.shown == (on ? 1 : 0))
            continue;
        effect.shown = on ? 1 : 0;
        effect.knob->valueLabel.setText(effect.knob->formatter(effect.knob->slider.getValue()),
                                        juce::dontSendNotification);
        effect.knob->slider.setAlpha(on ? 1.0f : offKnobAlpha);
    }
    keyModeBar->syncFromStore();
    subOctaveBar->syncFromStore();
    punchButton.setToggleState(store.get(velmora::bassPunch) > 0.5f, juce::dontSendNotification);
    const float type = store.get(velmora::filterType);
    // Clamping to -1..4 before the cast keeps the float-to-int conversion in range, and NaN maps
    // to 0; 3.7 gives 3, -0.5 truncates to 0, 9 gives 3.
    const int k = std::isnan(type) ? 0 : std::clamp(static_cast<int>(std::clamp(type, -1.0f, 4.0f)), 0, 3);
    // dontSendNotification keeps onClick from firing, so syncing never writes the type back.
    filterTypeButtons[static_cast<size_t>(k)].setToggleState(true, juce::dontSendNotification);
}

void SimpleView::centrePads()
{
    for (auto& pad : pads)
        pad->centre();
}

void SimpleView::timerCallback()
{
    refreshFromStore();
}

juce::Font SimpleView::captionFont()
{
    return makeFont(12.0f, juce::Font::bold);
}

juce::Rectangle<int> SimpleView::contentArea(juce::Rectangle<int> box, const char* title, char layer, int captionRight)
{
    // A 200-px box with layer 'A' starts its caption 32 px in, with 152 px of room; '+' boxes get
    // the wider badge that holds "A+B".
    const int badgeWidth = layer == '+' ? 30 : 18;
    const int x = box.getX() + 8 + badgeWidth + 6;
    // A positive captionRight ends the caption there instead; the width never goes below 0.
    const int right = captionRight > 0 ? captionRight : x + box.getWidth() - badgeWidth - 30;
    const int width = std::max(0, right - x);
    // A title longer than its room wraps onto a second line, and the box's content moves down by that line.
    const bool twoLines = textWidth(captionFont(), title) > static_cast<float>(width);
    constexpr int secondLine = 14;
    // Records the box for paint, with a caption height of 16 px or 30 px for two lines.
    sections.push_back({box, title, layer, {x, box.getY() + 4, width, twoLines ? 16 + secondLine : 16}});
    auto content = box.reduced(10);
    takeTop(content, twoLines ? 16 + secondLine : 16);
    return content;
}

void SimpleView::resized()
{
    // contentArea appends, so without clearing, every resize would add another set of boxes.
    sections.clear();
    auto b = getLocalBounds();
    const int w = b.getWidth(), h = b.getHeight();

    // Row 1: the vector pad, then the four oscillators.
    auto row1 = takeTop(b, std::min(h / 3, 300));
    {
        // The vector box is 60 px narrower than the row is tall, and never wider than the view;
        // the pad takes the largest centred square left above the 86-px knob strip.
        auto c = contentArea(takeLeft(row1, std::min(w, row1.getHeight() - 60)), "VECTOR (MOTION: the button on the pad)",
                             'A');
        const int cw = c.getWidth();
        placeInColumns(takeBottom(c, 86), cw / 3, {motionKnob.get(), speedKnob.get(), rangeKnob.get()});
        const int side = std::min(cw, c.getHeight());
        vectorPad->setBounds(c.getX() + (cw - side) / 2, c.getY() + (c.getHeight() - side) / 2, side, side);
    }
    takeLeft(row1, 8);
    // After the 8-px gap each oscillator column gets a quarter of the rest, and the first three
    // give up 8 px on their right as the gap to the next.
    const int oscColumn = row1.getWidth() / 4;
    for (size_t n = 0; n < 4; ++n) {
        auto column = takeLeft(row1, oscColumn);
        if (n < 3)
            column.setWidth(std::max(0, column.getWidth() - 8));
        auto c = contentArea(column, oscTitles[n], 'A');
        const int cw = c.getWidth();
        waveBoxes[n]->setBounds(takeTop(c, 26));
        takeTop(c, 8);
        tuneKnobs[n]->setBounds(cell(takeLeft(c, cw / 2)));
        toneKnobs[n]->setBounds(cell(c));
    }

    // Row 2: filter, volume envelope, power.
    takeTop(b, 8);
    // At most a third of the remaining height, and no more than 190 px.
    auto row2 = takeTop(b, std::min(b.getHeight() / 3, 190));
    {
        auto c = contentArea(takeLeft(row2, w * 3 / 8), "FILTER", 'A');
        const int cw = c.getWidth();
        auto buttons = takeTop(c, 24);
        for (auto& button : filterTypeButtons)
            button.setBounds(takeLeft(buttons, cw / 4).reduced(2, 0));
        takeTop(c, 6);
        placeInColumns(c, cw / 3, {cutoffKnob.get(), resonanceKnob.get(), envelopeKnob.get()});
    }
    takeLeft(row2, 8);
    {
        const int v = row2.getWidth();
        // (4v − 32) / 7 splits the row, after the 8-px gap, exactly 4:3 between the four envelope
        // knobs and POWER's three: v = 708 gives 400 and 300.
        auto c = contentArea(takeLeft(row2, (4 * v - 32) / 7), "VOLUME OVER TIME", 'A');
        placeInColumns(c, c.getWidth() / 4, {attackKnob.get(), decayKnob.get(), sustainKnob.get(), releaseKnob.get()});
    }
    takeLeft(row2, 8);
    {
        auto c = contentArea(row2, "POWER", 'A');
        placeInColumns(c, c.getWidth() / 3, {driveKnob.get(), unisonKnob.get(), detuneKnob.get()});
    }

    // Row 3: the layer mix and the string machine, eight equally wide knobs.
    takeTop(b, 8);
    auto row3 = takeTop(b, 150);
    {
        // c is one knob column: MIX is 2c + 20 wide, its 10-px insets leaving 2c for two knobs,
        // and STRINGS gets w − 2c − 28, which after its own insets is w − 2c − 48 = 6c for six
        // knobs, up to rounding.
        const int c = (w - 48) / 8;
        auto mix = contentArea(takeLeft(row3, 2 * c + 20), "MIX", '+');
        placeInColumns(mix, c, {mixKnob.get(), ensembleAKnob.get()});
        takeLeft(row3, 8);
        auto strings = contentArea(row3, "STRINGS (a string machine, mixed with A)", 'B');
        placeInColumns(strings, c,
                       {levelKnob.get(), registerKnob.get(), bodyToneKnob.get(), ensembleKnob.get(),
                        stringAttackKnob.get(), stringReleaseKnob.get()});
    }

    // Row 4: the drag pads, the effects, the bass section.
    takeTop(b, 8);
    auto row4 = b;
    {
        auto c = contentArea(takeLeft(row4, std::min(w, 4 * w / 9)), "CHARACTER (drag; double-click: back to the preset)",
                             'A');
        if (!pads.empty()) {
            const int cw = c.getWidth(), ch = c.getHeight();
            // side4 is the pad side for one row of four with three 8-px gaps, side2 for a 2 × 2
            // grid, each keeping 20 px per row; the larger wins and s is at least 40. With a
            // content of 400 × 300, side4 is 94 and side2 126, so the pads form a 2 × 2 grid of
            // side 126.
            const int side4 = std::min(ch - 20, (cw - 24) / 4);
            const int side2 = std::min((ch - 8) / 2 - 20, (cw - 8) / 2);
            const int columns = side2 > side4 ? 2 : 4;
            const int rows = 4 / columns;
            const int s = std::max({side4, side2, 40});
            const int gridWidth = columns == 2 ? 2 * s + 8 : 4 * s + 24;
            const int gridHeight = rows * (s + 28) - 8;
            const int x0 = c.getX() + cw / 2 - gridWidth / 2;
            const int y0 = c.getY() + ch / 2 - gridHeight / 2;
            // The grid is centred and filled row by row: with two columns, pads 0 and 1 sit on top
            // and 2 and 3 below.
            for (size_t i = 0; i < pads.size(); ++i) {
                const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
                pads[i]->setBounds(x0 + col * (s + 8), y0 + row * (s + 28), s + 4, s + 24);
            }
        }
    }
    takeLeft(row4, 8);
    {
        const int l = row4.getWidth();
        // EFFECTS takes 5/9 of the row after the gap that follows it and BASS the other 4/9,
        // exactly: (l − 8) × 5/9 plus 8 plus (l − 8) × 4/9.
        const auto box = takeLeft(row4, 5 * (l - 8) / 9);
        // FULL EQ sits 10 px inside the box's right edge; the else branch holds it at box.x − 80,
        // where the first branch puts it for a 20-px box, so a narrower box pushes it no further
        // left.
        if (box.getWidth() > 20)
            fullEqButton.setBounds(box.getRight() - 100, box.getY() + 8, 90, 20);
        else
            fullEqButton.setBounds(box.getX() - 80, box.getY() + 8, 90, 20);
        // The caption ends before FULL EQ..., which sits in the box's top edge.
        auto c = contentArea(box, "EFFECTS: CHORUS / DELAY / REVERB", '+', fullEqButton.getX() - 6);
        // Five equal columns: chorus and delay in the top half, reverb in the bottom half.
        const int column = c.getWidth() / 5;
        auto top = takeTop(c, c.getHeight() / 2);
        placeInColumns(top, column,
                       {chorusKnob.get(), chorusDepthKnob.get(), delayKnob.get(), delayTimeKnob.get(),
                        feedbackKnob.get()});
        placeInColumns(c, column,
                       {reverbKnob.get(), sizeKnob.get(), reverbDecayKnob.get(), reverbToneKnob.get(),
                        shimmerKnob.get()});
    }
    takeLeft(row4, 8);
    {
        auto c = contentArea(row4, "BASS", 'A');
        const int cw = c.getWidth();
        // q is a quarter of the content width: PUNCH takes that share of the 22-px strip, inset 1
        // px on each side, and the key mode bar takes the other three quarters.
        const int q = cw / 4;
        const auto strip = takeTop(c, 22);
        keyModeBar->setBounds(strip.withWidth(std::max(0, cw - q)));
        punchButton.setBounds(c.getX() + cw - q + 1, strip.getY(), std::max(0, q - 2), strip.getHeight());
        takeTop(c, 4);
        auto upper = takeTop(c, c.getHeight() / 2);
        const int column = cw / 3;
        placeInColumns(upper, column, {characterKnob.get(), growlKnob.get(), distKnob.get()});
        subKnob->setBounds(cell(takeLeft(c, column)));
        const auto second = takeLeft(c, column);
        // The sub-octave bar is at most 64 px wide and 6 px narrower than its column, 72 px tall
        // and centred in it.
        const int barWidth = std::max(0, std::min(column - 6, 64));
        subOctaveBar->setBounds(second.getX() + (second.getWidth() - barWidth) / 2,
                                second.getY() + (second.getHeight() - 72) / 2, barWidth, 72);
        glideKnob->setBounds(cell(c));
    }
}

// '+' sections get a fainter outline and badge than single-layer ones; both texts pass through
// readableText against what they sit on, the badge text against the badge laid over the fill.
SimpleView::SectionColours SimpleView::sectionColours(char layer)
{
    const bool both = layer == '+';
    const juce::Colour accent = sectionAccent(layer);
    SectionColours c;
    c.fill = sectionFill(layer);
    c.outline = accent.withAlpha(both ? 0.25f : 0.45f);
    c.badge = accent.withAlpha(both ? 0.35f : 0.9f);
    c.badgeText = readableText(themeColour(both ? 0xffe0e0e6 : 0xff15161a), c.fill.overlaidWith(c.badge));
    c.caption = readableText(both ? themeColour(0xffb0b0b8) : accent.brighter(0.35f), c.fill);
    return c;
}

void SimpleView::paint(juce::Graphics& g)
{
    for (const Section& section : sections) {
        const bool both = section.layer == '+';
        const SectionColours colours = sectionColours(section.layer);
        const auto box = section.bounds.toFloat();

        g.setColour(colours.fill);
        g.fillRoundedRectangle(box, 8.0f);
        g.setColour(colours.outline);
        // Inset by half a pixel so the 1-px stroke, centred on the path, stays inside the box.
        g.drawRoundedRectangle(box.reduced(0.5f), 8.0f, 1.0f);

        const int badgeWidth = both ? 30 : 18;
        const juce::Rectangle<int> badge(section.bounds.getX() + 8, section.bounds.getY() + 5, badgeWidth, 14);
        g.setColour(colours.badge);
        g.fillRoundedRectangle(badge.toFloat(), 3.0f);
        g.setColour(colours.badgeText);
        g.setFont(makeFont(11.0f, juce::Font::bold));
        // A layer of 'A' or 'B' shows its letter; '+' shows "A+B", which is why contentArea gives
        // those badges 30 px.
        g.drawText(both ? juce::String("A+B") : juce::String::charToString(section.layer), badge,
                   juce::Justification::centred, true);

        g.setColour(colours.caption);
        g.setFont(captionFont());
        // Allows up to two lines, matching the taller caption contentArea reserved for a title
        // that doesn't fit one.
        g.drawFittedText(section.title, section.caption, juce::Justification::topLeft, 2, 1.0f);
    }
}
