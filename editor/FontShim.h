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

// The width a single line of text takes in the font.
inline float textWidth(const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth(font, text);
#else
    return font.getStringWidthFloat(text);
#endif
}
