/*
 * Builds the advanced page's controls into the main component and places them. buildAdvancedPage
 * creates each slider through addControl under a group index, plus the headings, the vector pad
 * with its envelope switch, and the pan strip. layoutAdvancedPage later reads those groups back by
 * position, so it depends on the order in which build added the controls to each group. Layout
 * also appends every section's outline to sectionBoxes as it carves the page area.
 */
#include "AdvancedPage.h"

#include "FontShim.h"
#include "HandEdits.h"
#include "MainComponent.h"
#include "SynthCore.h"
#include "ValueTexts.h"

#include <algorithm>

using velmora::Param;

namespace {

using TextFunction = std::function<juce::String(double)>;

// Bold 13-point text. The label is a member of main, so it outlives the page once it is added as a
// child.
void heading(MainComponent& main, juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(makeFont(13.0f, juce::Font::bold));
    main.addAndMakeVisible(label);
}

// Returns the new control so that a caller can go on configuring it, as the delay times do with
// setTextAlsoReads.
ParamControl& add(MainComponent& main, int group, Param p, const juce::String& label, TextFunction text)
{
    return main.addControl(group, std::make_unique<ParamControl>(main.store(), p, label, std::move(text)));
}

// Relies on each family of parameters sitting consecutively in the Param enumeration. For example,
// offset(osc1Wave, 2) is OSC 3's wave, and offset(vectorPX0, 6) is point 3's X, because X and Y
// alternate with a stride of 2.
Param offset(Param first, int k)
{
    return static_cast<Param>(static_cast<int>(first) + k);
}

} // namespace

void buildAdvancedPage(MainComponent& main)
{
    auto& store = main.store();

    add(main, MainComponent::volumeGroup, velmora::volumeGeneral, "VOLUME", formatVolumeDb);

    // Wave, coarse and fine for each oscillator in turn gives 12 controls in this order, which the
    // layout indexes as osc[3k + j].
    for (int n = 0; n < 4; ++n) {
        heading(main, main.oscLabels[(size_t) n], "OSC " + juce::String(n + 1));
        add(main, MainComponent::oscillatorGroup, offset(velmora::osc1Wave, n), "WAVE", formatWave);
        add(main, MainComponent::oscillatorGroup, offset(velmora::osc1Coarse, n), "COARSE", formatSemitones);
        add(main, MainComponent::oscillatorGroup, offset(velmora::osc1Fine, n), "FINE", formatCents);
    }

    main.vectorPad = std::make_unique<VectorPad>(store, **main.engine);
    main.addAndMakeVisible(*main.vectorPad);

    // The switch is set from the store (above 0.5 counts as on) without notification, so this does
    // not fire onClick or write the store.
    main.vectorEnvButton.setToggleState(store.get(velmora::vectorEnvOn) > 0.5f, juce::dontSendNotification);
    // A click is a single change with no drag, so it is held only for this one write and the host
    // hears a complete gesture.
    main.vectorEnvButton.onClick = [&main] {
        HandHold::around(main.store(), {velmora::vectorEnvOn}, [&main] {
            main.store().set(velmora::vectorEnvOn, main.vectorEnvButton.getToggleState() ? 1.0f : 0.0f);
        });
    };
    main.addAndMakeVisible(main.vectorEnvButton);

    // These seven go down the left column of the vector area in this order, each row at least 36
    // px high.
    const int venv = MainComponent::vectorEnvelopeGroup;
    add(main, venv, velmora::vectorLoopMode, "LOOP MODE", formatVectorLoopMode);
    add(main, venv, velmora::vectorRepeat, "REPEAT", formatRepeat);
    add(main, venv, velmora::vectorT1, "T1", formatVectorTime);
    add(main, venv, velmora::vectorT2, "T2", formatVectorTime);
    add(main, venv, velmora::vectorT3, "T3", formatVectorTime);
    add(main, venv, velmora::vectorT4, "T4 (release)", formatVectorTime);
    add(main, venv, velmora::vectorT4A, "T4A (release)", formatVectorTime);

    // Each point's X and Y are added next to each other, giving 10 controls. The layout places
    // them two per row, so each row shows one point.
    for (int k = 0; k < 5; ++k) {
        add(main, MainComponent::vectorPointGroup, offset(velmora::vectorPX0, 2 * k), "P" + juce::String(k) + " X", {});
        add(main, MainComponent::vectorPointGroup, offset(velmora::vectorPY0, 2 * k), "P" + juce::String(k) + " Y", {});
    }

    // The layout appends these three after the 10 point controls, making 13 cells in 7 rows.
    // MOTION SHAPE and RATE share row 6, and DEPTH sits alone in row 7.
    add(main, MainComponent::motionGroup, velmora::vectorMotionShape, "MOTION SHAPE", formatMotionShape);
    add(main, MainComponent::motionGroup, velmora::vectorMotionRate, "MOTION RATE", formatMotionRate);
    add(main, MainComponent::motionGroup, velmora::vectorMotionDepth, "MOTION DEPTH", formatPercent);

    // Five controls, stacked 44 px each in the first fifth of the envelope row.
    heading(main, main.filterLabel, "VOICE FILTER / VCA");
    add(main, MainComponent::filterGroup, velmora::filterCut, "CUTOFF", formatCutoffHz);
    add(main, MainComponent::filterGroup, velmora::filterRez, "RESONANCE", formatResonance);
    add(main, MainComponent::filterGroup, velmora::filterType, "TYPE", formatFilterType);
    add(main, MainComponent::filterGroup, velmora::filterEnvAmount, "ENV1 AMOUNT", {});
    add(main, MainComponent::filterGroup, velmora::vcaVolume, "VCA VOLUME", {});

    // One description drives both envelope sections. Levels run consecutively from firstLevel:
    // ENV1 has L0..L4, ENV2 has L0..L3.
    struct EnvelopeRows {
        const char* title;
        int group;
        int levels;
        Param firstLevel, loop, t1, t2, t3, t4, t4a, repeat;
    };
    const EnvelopeRows envelopes[2] = {
        {"ENV1 (filter)", MainComponent::env1Group, 5, velmora::env1L0, velmora::env1LoopMode, velmora::env1T1,
         velmora::env1T2, velmora::env1T3, velmora::env1T4, velmora::env1T4A, velmora::env1Repeat},
        {"ENV2 (VCA)", MainComponent::env2Group, 4, velmora::env2L0, velmora::env2LoopMode, velmora::env2T1,
         velmora::env2T2, velmora::env2T3, velmora::env2T4, velmora::env2T4A, velmora::env2Repeat},
    };
    // Every envelope group ends with the same seven controls. The layout keeps LOOP in the left
    // column with the levels and moves the last six (T1..T4A, REPEAT) to the right.
    for (size_t e = 0; e < 2; ++e) {
        const auto& env = envelopes[e];
        heading(main, main.envLabels[e], env.title);
        for (int l = 0; l < env.levels; ++l)
            add(main, env.group, offset(env.firstLevel, l), "L" + juce::String(l), {});
        add(main, env.group, env.loop, "LOOP", formatEnvelopeLoopMode);
        add(main, env.group, env.t1, "T1", formatEnvelopeTime);
        add(main, env.group, env.t2, "T2", formatEnvelopeTime);
        add(main, env.group, env.t3, "T3", formatEnvelopeTime);
        add(main, env.group, env.t4, "T4 release", formatEnvelopeTime);
        add(main, env.group, env.t4a, "T4A", formatEnvelopeTime);
        add(main, env.group, env.repeat, "REPEAT", formatRepeat);
    }

    heading(main, main.effectsLabel, effectsHeading);
    // Eighteen controls (five chorus, seven delay, six reverb), which exactly fill the layout's
    // grid of 6 columns by 3 rows.
    const int fx = MainComponent::effectsGroup;
    add(main, fx, velmora::chorusOn, "CHORUS", formatOnOff);
    add(main, fx, velmora::chorusType, "TYPE", formatChorusType);
    add(main, fx, velmora::chorusRate, "RATE", formatChorusRate);
    add(main, fx, velmora::chorusDepth, "DEPTH", formatChorusDepth);
    add(main, fx, velmora::chorusDryWet, "CH. DRY/WET", formatPercent);
    add(main, fx, velmora::delayOn, "DELAY", formatOnOff);
    add(main, fx, velmora::delaySync, "SYNC (120 BPM)", formatOnOff);
    // The shown time follows the SYNC switch as it is now, read at every redraw of the text, and redrawn when the
    // switch moves.
    const auto delayTime = [&main](double v) {
        return formatDelayTime(v, main.store().get(velmora::delaySync) >= 0.5f);
    };
    add(main, fx, velmora::delayTimeL, "TIME L", delayTime).setTextAlsoReads(velmora::delaySync);
    add(main, fx, velmora::delayTimeR, "TIME R", delayTime).setTextAlsoReads(velmora::delaySync);
    add(main, fx, velmora::delayFeedbackL, "FEEDBACK L", formatPercent);
    add(main, fx, velmora::delayFeedbackR, "FEEDBACK R", formatPercent);
    add(main, fx, velmora::delayDryWet, "DL. DRY/WET", formatPercent);
    add(main, fx, velmora::reverbMix, "REVERB MIX", formatPercent);
    add(main, fx, velmora::reverbSize, "RV. SIZE", formatPercent);
    add(main, fx, velmora::reverbDecay, "RV. DECAY", formatReverbDecay);
    add(main, fx, velmora::reverbTone, "RV. TONE", formatPercent);
    add(main, fx, velmora::reverbPredelay, "RV. PRE-DELAY", formatPreDelay);
    add(main, fx, velmora::reverbShimmer, "SHIMMER", formatPercent);

    // The pan strip is added last. The layout places it at the bottom, 78 px tall.
    main.panStrip = std::make_unique<PanStrip>(store);
    main.addAndMakeVisible(*main.panStrip);
}

void layoutAdvancedPage(MainComponent& main, juce::Rectangle<int> area)
{
    auto& groups = main.controlGroups;

    // A 30 px strip of four buttons across the top, 140, 140, 180 and 70 px wide.
    auto row = area.removeFromTop(30);
    main.matrixButton.setBounds(row.removeFromLeft(140).reduced(2));
    main.waveShaperButton.setBounds(row.removeFromLeft(140).reduced(2));
    main.powerButton.setBounds(row.removeFromLeft(180).reduced(2));
    main.eqButton.setBounds(row.removeFromLeft(70).reduced(2));

    area.removeFromTop(8);
    // The bottom sections are cut away before the rows at the top, so the vector area receives
    // whatever height is left over.
    const auto panBox = area.removeFromBottom(78);
    main.sectionBoxes.add(panBox);
    main.panStrip->setBounds(panBox.reduced(8, 4));
    area.removeFromBottom(8);

    const auto effectsBox = area.removeFromBottom(150);
    main.sectionBoxes.add(effectsBox);
    {
        auto inner = effectsBox.reduced(8, 4);
        main.effectsLabel.setBounds(inner.removeFromTop(20));
        // Each effect goes to cell (i % 6, i / 6). For example, with an inner area 960 wide the
        // cells are 160 wide, and control 7 lands in column 1 of row 1.
        const int cw = inner.getWidth() / 6;
        const int rh = inner.getHeight() / 3;
        const auto& fx = groups[MainComponent::effectsGroup];
        for (size_t i = 0; i < fx.size(); ++i) {
            const int c = (int) i % 6, r = (int) i / 6;
            fx[i]->setBounds(juce::Rectangle<int>(inner.getX() + c * cw, inner.getY() + r * rh, cw, rh).reduced(4, 2));
        }
    }
    area.removeFromBottom(8);

    auto oscRow = area.removeFromTop(190);
    const int oscWidth = oscRow.getWidth() / 4;
    const auto& osc = groups[MainComponent::oscillatorGroup];
    for (int k = 0; k < 4; ++k) {
        auto column = oscRow.removeFromLeft(oscWidth);
        main.sectionBoxes.add(column.reduced(3));
        column = column.reduced(6);
        main.oscLabels[(size_t) k].setBounds(column.removeFromTop(20).reduced(4, 0));
        // Each column holds a heading of 20 px, then the oscillator's three controls at 54 px
        // each.
        for (int j = 0; j < 3; ++j)
            osc[(size_t) (3 * k + j)]->setBounds(column.removeFromTop(54).reduced(4, 6));
    }

    area.removeFromTop(8);
    auto envRow = area.removeFromTop(262);
    {
        // The filter takes a fifth of the row. ENV1 takes half of what remains, and ENV2 takes the
        // rest, including any odd pixel left over from rounding.
        auto column = envRow.removeFromLeft(envRow.getWidth() / 5);
        main.sectionBoxes.add(column.reduced(3));
        column = column.reduced(6);
        main.filterLabel.setBounds(column.removeFromTop(20).reduced(4, 0));
        for (auto& control : groups[MainComponent::filterGroup])
            control->setBounds(column.removeFromTop(44).reduced(4, 3));
    }
    const int env1Width = envRow.getWidth() / 2;
    for (int e = 0; e < 2; ++e) {
        auto column = e == 0 ? envRow.removeFromLeft(env1Width) : envRow;
        main.sectionBoxes.add(column.reduced(3));
        column = column.reduced(6);
        main.envLabels[(size_t) e].setBounds(column.removeFromTop(20).reduced(4, 0));
        auto left = column.removeFromLeft(column.getWidth() / 2);
        auto right = column;
        const auto& controls = groups[(size_t) (e == 0 ? MainComponent::env1Group : MainComponent::env2Group)];
        // The times and REPEAT are the group's last six.
        const size_t firstRight = controls.size() - std::min<size_t>(6, controls.size());
        for (size_t i = 0; i < controls.size(); ++i)
            controls[i]->setBounds((i < firstRight ? left : right).removeFromTop(38).reduced(4, 2));
    }

    area.removeFromTop(8);
    main.sectionBoxes.add(area);
    auto vector = area.reduced(8);
    // The pad is square, at most 300 px, and never larger than the area left for it.
    const int side = std::min({300, vector.getHeight(), vector.getWidth()});
    main.vectorPad->setBounds(vector.removeFromLeft(side).withHeight(side));
    vector.removeFromLeft(12);

    auto left = vector.removeFromLeft(vector.getWidth() / 2).reduced(4, 0);
    auto right = vector.reduced(4, 0);

    main.vectorEnvButton.setBounds(left.removeFromTop(26));
    // The height is divided by seven for the seven vector envelope controls, but never below 36
    // px, even if that runs past the bottom.
    const int envRowHeight = std::max(36, left.getHeight() / 7);
    for (auto& control : groups[MainComponent::vectorEnvelopeGroup])
        control->setBounds(left.removeFromTop(envRowHeight).reduced(0, 3));

    // Seven rows hold the 13 cells built below, two per row.
    const int rowHeight = right.getHeight() / 7;
    const auto& points = groups[MainComponent::vectorPointGroup];
    const auto& motion = groups[MainComponent::motionGroup];
    std::vector<ParamControl*> cells;
    for (auto& c : points)
        cells.push_back(c.get());
    for (auto& c : motion)
        cells.push_back(c.get());
    for (size_t i = 0; i < cells.size(); i += 2) {
        auto line = right.removeFromTop(rowHeight);
        auto first = line.removeFromLeft(line.getWidth() / 2);
        cells[i]->setBounds(first.reduced(2, 3));
        // With an odd number of cells, the last one (MOTION DEPTH) takes only the left half of its
        // row.
        if (i + 1 < cells.size())
            cells[i + 1]->setBounds(line.reduced(2, 3));
    }
}
