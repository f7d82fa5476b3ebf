#pragma once
// Parameters that one simple-page control stands for together, and the maps of the four drag pads.
// Free of JUCE so that the synth core can apply the same links for MIDI-learned controllers.
#include "Params.h"

#include <utility>
#include <vector>

using PadSnapshot = std::vector<std::pair<velmora::Param, float>>;

// Writes the partners of a parameter that was just set to value (never the parameter itself). Message thread:
// called by the simple page's knobs and, for linked MIDI-learn assignments, through the synth core.
void applyParamLinks(velmora::ParamStore& store, velmora::Param param, float value);
// Every parameter applyParamLinks may write for this one (empty when it has no partners).
std::vector<velmora::Param> paramLinkPartners(velmora::Param param);

// Pad maps: each parameter of the pad's list from its mouse-down snapshot value plus a delta of dx, dy (-1..1).
void applyTonePad(velmora::ParamStore& store, const PadSnapshot& snapshot, float dx, float dy);
void applySpacePad(velmora::ParamStore& store, const PadSnapshot& snapshot, float dx, float dy);
void applyMotionPad(velmora::ParamStore& store, const PadSnapshot& snapshot, float dx, float dy);
void applyShapePad(velmora::ParamStore& store, const PadSnapshot& snapshot, float dx, float dy);

// The parameters each pad snapshots, moves and restores on a double click, in snapshot order.
const std::vector<velmora::Param>& tonePadParams();
const std::vector<velmora::Param>& spacePadParams();
const std::vector<velmora::Param>& motionPadParams();
const std::vector<velmora::Param>& shapePadParams();
