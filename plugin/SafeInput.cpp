#include "SafeInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isRegularWithin(const struct stat& info, juce::int64 maxBytes)
{
    return S_ISREG(info.st_mode) && info.st_size >= 0 && static_cast<juce::int64>(info.st_size) <= maxBytes;
}

struct FileDescriptor {
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Only the bytes that JUCE's XML reader treats as white space between tokens here.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The ASCII part of the reader's identifier characters; other characters in names are refused.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

bool startsWith(const char* p, const char* prefix)
{
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

bool skipPast(const char*& p, const char* terminator)
{
    const char* end = std::strstr(p, terminator);
    if (end == nullptr)
        return false;
    p = end + std::strlen(terminator);
    return true;
}

// The entities the reader consumes exactly as far as this does: the five named ones (any case), and character
// references of at most 12 decimal or 8 hexadecimal digits. Any other '&' makes the reader skip to the next ';'
// wherever that is, quotes and tags included, so the document is refused.
bool skipEntity(const char*& p)
{
    const char* q = p + 1;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" }) {
        const auto length = std::strlen(name);
        if (juce::CharacterFunctions::compareIgnoreCaseUpTo(juce::CharPointer_ASCII(q), juce::CharPointer_ASCII(name),
                                                            (int) length) == 0) {
            p = q + length;
            return true;
        }
    }
    if (*q++ != '#')
        return false;
    const bool hex = *q == 'x' || *q == 'X';
    if (hex)
        ++q;
    int digits = 0;
    while (hex ? juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) (unsigned char) *q) >= 0
               : (*q >= '0' && *q <= '9')) {
        ++q;
        ++digits;
    }
    if (digits == 0 || digits > (hex ? 8 : 12) || *q != ';')
        return false;
    p = q + 1;
    return true;
}

} // namespace

std::optional<juce::String> readSmallTextFile(const juce::File& file, juce::int64 maxBytes)
{
    if (file == juce::File())
        return std::nullopt;
    const juce::String fullPath = file.getFullPathName();
    const char* path = fullPath.toRawUTF8();
    struct stat info {};
    if (::stat(path, &info) != 0 || !isRegularWithin(info, maxBytes))
        return std::nullopt;

    // Should a pipe take the file's place between the check and the open, O_NONBLOCK makes the open return at
    // once, and the second check refuses it.
    const FileDescriptor in { ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };
    if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !isRegularWithin(info, maxBytes))
        return std::nullopt;

    // The file may still grow while it is read: never more than maxBytes. The string keeps a zero after the text,
    // which the decoder needs: it looks past a truncated multi-byte character at the end.
    std::string data;
    data.reserve((size_t) info.st_size);
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (static_cast<juce::int64>(data.size()) + n > maxBytes)
            return std::nullopt;
        data.append(chunk, (size_t) n);
    }
    return juce::String::createStringFromData(data.c_str(), (int) data.size());
}

bool isShallowXml(const juce::String& text, int maxDepth)
{
    const char* p = text.toRawUTF8();
    // The reader steps over a multi-byte character by its first byte alone; a broken sequence would make it
    // swallow quotes or brackets that this scan sees.
    if (!juce::CharPointer_UTF8::isValidString(p, (int) text.getNumBytesAsUTF8()))
        return false;

    // Before the document element: white space, the declaration, processing instructions and comments.
    for (;;) {
        while (isSpace(*p))
            ++p;
        if (*p == 0)
            return true;
        if (*p != '<')
            return false;
        if (startsWith(p, "<?")) {
            p += 2;
            if (!skipPast(p, "?>"))
                return false;
        } else if (startsWith(p, "<!--")) {
            p += 4;
            if (!skipPast(p, "-->"))
                return false;
        } else if (p[1] == '!') {
            return false;  // a document type declaration, whose entities the reader would expand
        } else {
            break;
        }
    }

    int depth = 0;
    for (;;) {
        if (*p == 0)
            return false;  // ends inside an element
        if (*p == '&') {
            if (!skipEntity(p))
                return false;
            continue;
        }
        if (*p != '<') {
            ++p;
            continue;
        }
        if (startsWith(p, "<!--")) {
            p += 4;
            if (!skipPast(p, "-->"))
                return false;
            continue;
        }
        if (startsWith(p, "<![CDATA[")) {
            p += 9;
            if (!skipPast(p, "]]>"))
                return false;
            continue;
        }
        if (p[1] == '!')
            return false;
        if (p[1] == '?') {
            p += 2;
            if (!skipPast(p, "?>"))
                return false;
            continue;
        }
        if (p[1] == '/') {
            // The reader ends the open element at any closing tag, whatever its name.
            p = std::strchr(p, '>');
            if (p == nullptr)
                return false;
            ++p;
            if (--depth == 0)
                return true;  // the document element is complete: the reader stops here
            continue;
        }

        // A start tag: a name, then name="value" or name='value' pairs, then > or />.
        ++p;
        if (!isNameChar(*p))
            return false;
        while (isNameChar(*p))
            ++p;
        for (;;) {
            while (isSpace(*p))
                ++p;
            if (p[0] == '/' && p[1] == '>') {
                p += 2;
                if (depth == 0)
                    return true;
                break;
            }
            if (*p == '>') {
                ++p;
                if (++depth > maxDepth)
                    return false;
                break;
            }
            if (!isNameChar(*p))
                return false;
            while (isNameChar(*p))
                ++p;
            while (isSpace(*p))
                ++p;
            if (*p++ != '=')
                return false;
            while (isSpace(*p))
                ++p;
            const char quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            ++p;
            while (*p != quote) {
                if (*p == 0)
                    return false;
                if (*p == '&') {
                    if (!skipEntity(p))
                        return false;
                } else {
                    ++p;
                }
            }
            ++p;
        }
    }
}

std::unique_ptr<juce::XmlElement> parseSmallXml(const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t) maxXmlBytes || !isShallowXml(text, maxXmlDepth))
        return nullptr;
    return juce::parseXML(text);
}

std::unique_ptr<juce::XmlElement> parseStateXml(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;  // the framework's mark for XML in a state
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != magic)
        return nullptr;
    const auto length = (int) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    const int textBytes = std::min(sizeInBytes - 8, length);
    if (length <= 0 || textBytes > maxXmlBytes)
        return nullptr;
    // Copied, for the zero after it: the decoder looks past a truncated multi-byte character at the end.
    const std::string text(static_cast<const char*>(data) + 8, (size_t) textBytes);
    return parseSmallXml(juce::String::fromUTF8(text.c_str(), textBytes));
}
