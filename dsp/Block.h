#pragma once
// Sizes shared by every stage of the engine.
namespace velmora::dsp {

constexpr int blockSize = 32;     // samples per sub-block: control values change once per sub-block
constexpr int maxVoices = 32;

} // namespace velmora::dsp
