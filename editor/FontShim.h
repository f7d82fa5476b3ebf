#pragma once
// The one place where the editor builds fonts, so the font API of the framework's version is met once.
#include <juce_graphics/juce_graphics.h>

inline juce::Font makeFont(float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font(juce::FontOptions(height, styleFlags));
#else
    return juce::Font(height, styleFlags);
#endif
}
