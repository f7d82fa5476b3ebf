#pragma once
// The framework's binary container around a text, as the processor's state reader expects it: parsable or not,
// so that tests can hand the reader any document.
#include <juce_core/juce_core.h>

namespace velmora::test {

inline juce::MemoryBlock wrapInStateContainer(const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte(0);
    return out.getMemoryBlock();
}

} // namespace velmora::test
