#pragma once
// The document the host keeps inside its project: every parameter (master EQ included), the wave shaper's
// settings, the editor scale and the MIDI settings, under the root VELMORA.
#include "SynthCore.h"

#include <juce_core/juce_core.h>

#include <memory>

// Builds the whole document. Safe on any thread but the audio thread: the shaper's settings and the MIDI map are
// read under their own guards.
std::unique_ptr<juce::XmlElement> buildHostState(SynthCore& core, float uiScale);

// Reads a document back. Answers false, changing nothing, when the root is not VELMORA. Missing parameters take
// their table defaults; a value that is not a finite number keeps the current one; the rest is clamped. The
// shaper and the MIDI settings change only when their elements are present; MIDI settings are not saved to file.
bool applyHostState(const juce::XmlElement& state, SynthCore& core, float& uiScale);
