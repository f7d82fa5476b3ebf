#pragma once
// Reading what may not be what it claims: the settings, theme and preset files at their paths (anything can sit
// there: a pipe, a link to a device, a file of gigabytes) and the host state from a project. A file is read only
// when it is a regular file within a size fitting its format: opening a pipe waits for a writer, a device never
// ends. XML is parsed only when it is small and nests no deeper than a document of ours could, because the
// framework's reader recurses once per level of nesting and expands document-type entities.
// Anything refused is bad data: the caller keeps what it had, and the file is left as it is.
#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string_view>

// Settings.xml, Theme.txt and mutate.txt hold a few hundred bytes; a preset about 5 KB.
inline constexpr juce::int64 maxSettingsFileBytes = 1 << 20;
inline constexpr juce::int64 maxPresetFileBytes = 4 << 20;
// The host state's XML (a dozen KB with a full controller map) and Settings.xml.
inline constexpr int maxXmlBytes = 1 << 20;
// Our documents nest three deep (VELMORA, MIDI_SETTINGS, CC).
inline constexpr int maxXmlDepth = 64;

// The file's text (decoded as juce::File::loadFileAsString does), or nothing when the path does not lead, after
// links, to a regular file of at most maxBytes, or cannot be read. Never opens anything else, so never blocks.
std::optional<juce::String> readSmallTextFile(const juce::File& file, juce::int64 maxBytes);

// True when the text is XML that the framework's reader takes exactly as this scan does, with elements nested at
// most maxDepth deep. Refused as well, being nothing our writers produce: malformed tags, unquoted attributes,
// entities other than the five named ones and character references, document type declarations, and text that
// is not UTF-8. The scan keeps a counter, never a stack.
bool isShallowXml(const juce::String& text, int maxDepth);

// The document element, or nothing for text over maxXmlBytes, not shallow, or not parsable.
std::unique_ptr<juce::XmlElement> parseSmallXml(const juce::String& text);

// juce::AudioProcessor::getXmlFromBinary with the same container rules, parsed through parseSmallXml.
std::unique_ptr<juce::XmlElement> parseStateXml(const void* data, int sizeInBytes);

// Hands each line of the text to f as juce::StringArray::addLines splits them (LF, CR and CR LF end a line), as a
// view into the text: a file of the largest size accepted may hold millions of lines, most of no interest, and
// only those of interest need a juce::String.
template <typename Function>
void forEachLine(const juce::String& text, Function&& f)
{
    if (text.isEmpty())
        return;
    const char* p = text.toRawUTF8();
    const char* const end = p + text.getNumBytesAsUTF8();
    for (;;) {
        const char* e = p;
        while (e < end && *e != '\n' && *e != '\r')
            ++e;
        f(std::string_view(p, (size_t) (e - p)));
        if (e == end)
            return;
        p = e + (e[0] == '\r' && e + 1 < end && e[1] == '\n' ? 2 : 1);
    }
}

inline juce::String toString(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), (int) text.size());
}
