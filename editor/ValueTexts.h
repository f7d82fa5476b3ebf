#pragma once
// The texts the advanced page's sliders show for their values (a slider value in the parameter's own range in, the
// text out). Integers are taken by truncation where a value indexes a list, and as the nearest integer with halves to
// even where a measure is shown; decimals are juce::String's fixed notation.
#include <juce_core/juce_core.h>

#include <functional>

// "-inf dB" when the master volume's gain is 0, else its level in dB with 1 decimal.
juce::String formatVolumeDb(double v);
// Waves are numbered 32 to 126 with their family name and number; value 95 is "127 NOISE".
juce::String formatWave(double v);
// Coarse tune around 24: "-24 st" .. "24 st".
juce::String formatSemitones(double v);
// Fine tune 0..1 as "+0.0 c" .. "+100.0 c".
juce::String formatCents(double v);
juce::String formatVectorLoopMode(double v);
// "inf" for an endless loop, else the count.
juce::String formatRepeat(double v);
juce::String formatVectorTime(double v);
juce::String formatMotionShape(double v);
// Slow rates as seconds per cycle, fast ones in Hz.
juce::String formatMotionRate(double v);
juce::String formatPercent(double v);
juce::String formatCutoffHz(double v);
juce::String formatResonance(double v);
juce::String formatFilterType(double v);
juce::String formatEnvelopeLoopMode(double v);
juce::String formatEnvelopeTime(double v);
// "ON" above 0.5, "off" otherwise (0.5 itself is off).
juce::String formatOnOff(double v);
juce::String formatChorusType(double v);
juce::String formatChorusRate(double v);
juce::String formatChorusDepth(double v);
// Free time, or the tempo-synced time at 120 BPM.
juce::String formatDelayTime(double v, bool synced);
juce::String formatReverbDecay(double v);
juce::String formatPreDelay(double v);

// The value a text typed into a value box stands for, read the way the box shows its values: the steps of the
// slider's range (minimum + i * interval) are shown one by one with textFromValue, and the step whose text is the
// typed text (case and spaces aside) is taken; else the one entry whose name, without the list's leading number, is
// the typed text ("saw 13" is "44 SAW 13"); else the step whose number, in the typed unit, is nearest the typed
// number. A number finer than the box shows ("37.5" among whole percentages) lands between the steps that show its
// neighbours, in proportion. A comma between digits is a decimal point. A number typed without a unit is in the unit
// the box shows now (and reads as nothing while the box shows a bare name). Of several equal steps in a row the
// middle one is taken (the range's end when they reach it), and the current value stays when it reads as well as
// any. Text that reads as no step, or as several entries' name, leaves the current value. Walks the whole range
// (about a thousand texts for a continuous row): for typed text only, never for drawing.
double valueFromShownText(const juce::String& typed, double current, double minimum, double maximum, double interval,
                          const std::function<juce::String(double)>& textFromValue);

// A number typed into a box that shows the slider's own numbers (suffix: the unit the box shows after them, if any),
// with a decimal point or comma; the current value when the text is not such a number. The slider holds the number to
// its range.
double valueFromTypedNumber(const juce::String& typed, double current, const juce::String& suffix);
