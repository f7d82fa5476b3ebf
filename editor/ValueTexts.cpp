#include "ValueTexts.h"

#include "Chorus.h"
#include "Delay.h"
#include "Engine.h"
#include "Envelope.h"
#include "Reverb.h"
#include "VectorSection.h"
#include "WaveBank.h"
#include "filter/VoiceFilter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int noiseValue = 95;
constexpr int firstWaveNumber = 32;

// Nearest integer, halves to even (the framework's rounding).
juce::String nearest(double x)
{
    return juce::String(juce::roundToInt(x));
}

} // namespace

juce::String formatVolumeDb(double v)
{
    const float g = velmora::dsp::volumeGain(static_cast<float>(v));
    if (g > 0.0f)
        return juce::String(20.0 * std::log10(static_cast<double>(g)), 1) + " dB";
    return "-inf dB";
}

juce::String formatWave(double v)
{
    const int n = static_cast<int>(v);
    if (n == noiseValue)
        return "127 NOISE";
    return juce::String(n + firstWaveNumber) + " " + velmora::dsp::waveName(n) + " "
           + juce::String(velmora::dsp::waveNumber(n));
}

juce::String formatSemitones(double v)
{
    return juce::String(static_cast<int>(v) - 24) + " st";
}

juce::String formatCents(double v)
{
    // The semitone's ratio minus one, as the engine's fine tune uses it.
    constexpr float semitoneStep = 0.059463095f;
    const float c = std::clamp(static_cast<float>(v), 0.0f, 1.0f);
    const float ratio = 1.0f + semitoneStep * c;
    return "+" + juce::String(1200.0 * std::log2(static_cast<double>(ratio)), 1) + " c";
}

juce::String formatVectorLoopMode(double v)
{
    static const char* const names[7] = {"OFF (hold P3)", "P0-P3", "P1-P3", "P2-P3",
                                         "PING P3-P0",    "PING P3-P1", "PING P3-P2"};
    return names[std::clamp(static_cast<int>(v), 0, 6)];
}

juce::String formatRepeat(double v)
{
    static constexpr int counts[8] = {-1, 1, 2, 3, 4, 5, 6, 7};
    const int n = counts[static_cast<int>(v) & 7];
    return n < 0 ? juce::String("inf") : juce::String(n);
}

juce::String formatVectorTime(double v)
{
    return nearest(velmora::dsp::vectorTimeMs(static_cast<float>(v))) + " ms";
}

juce::String formatMotionShape(double v)
{
    return velmora::dsp::motionShapeName(static_cast<int>(v));
}

juce::String formatMotionRate(double v)
{
    const float r = std::pow(500.0f, static_cast<float>(v)) * 0.02f;
    if (r < 1.0f)
        return juce::String(1.0f / r, 1) + " s/cycle";
    return juce::String(r, 2) + " Hz";
}

juce::String formatPercent(double v)
{
    return nearest(v * 100.0) + " %";
}

juce::String formatCutoffHz(double v)
{
    return nearest(velmora::dsp::filterCutoffHz(static_cast<float>(v))) + " Hz";
}

juce::String formatResonance(double v)
{
    return juce::String(velmora::dsp::filterResonance(static_cast<float>(v)), 2);
}

juce::String formatFilterType(double v)
{
    static const char* const names[4] = {"LADDER", "HP", "BP", "NOTCH"};
    return names[static_cast<int>(v) & 3];
}

juce::String formatEnvelopeLoopMode(double v)
{
    static const char* const names[7] = {"OFF (sustain L3)", "L0-L3", "L1-L3", "L2-L3",
                                         "PING L3-L0",       "PING L3-L1", "PING L3-L2"};
    return names[std::clamp(static_cast<int>(v), 0, 6)];
}

juce::String formatEnvelopeTime(double v)
{
    return nearest(velmora::dsp::envelopeTimeMs(static_cast<float>(v))) + " ms";
}

juce::String formatOnOff(double v)
{
    return v > 0.5 ? "ON" : "off";
}

juce::String formatChorusType(double v)
{
    return juce::String(velmora::dsp::chorusTypeIndex(static_cast<float>(v)) + 1) + " tap pair(s)";
}

juce::String formatChorusRate(double v)
{
    return juce::String(velmora::dsp::chorusRateHz(static_cast<float>(v)), 3) + " Hz";
}

juce::String formatChorusDepth(double v)
{
    return juce::String(velmora::dsp::chorusDepthAmount(static_cast<float>(v)), 3);
}

juce::String formatDelayTime(double v, bool synced)
{
    constexpr double shownTempoBpm = 120.0;
    return nearest(velmora::dsp::delayTimeMs(static_cast<float>(v), synced, shownTempoBpm)) + " ms";
}

juce::String formatReverbDecay(double v)
{
    return juce::String(velmora::dsp::reverbDecaySeconds(static_cast<float>(v)), 1) + " s";
}

juce::String formatPreDelay(double v)
{
    constexpr float maxPreDelayMs = 200.0f;
    return nearest(static_cast<float>(v) * maxPreDelayMs) + " ms";
}

namespace {

// How typed and shown texts are compared: lower case, without white space.
std::string squeezed(const juce::String& text)
{
    std::string out;
    for (const char c : text.toLowerCase().toStdString())
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out += c;
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// The text as typed, with a comma between digits read as the decimal point: many musicians' systems write one, and
// the box must not depend on the locale the host runs in. No box shows a number large enough to group its digits.
std::string withDecimalPoints(std::string s)
{
    for (size_t i = 1; i + 1 < s.size(); ++i)
        if (s[i] == ',' && isDigit(s[i - 1]) && isDigit(s[i + 1]))
            s[i] = '.';
    return s;
}

// A shown name without the list's leading number ("saw13" of "44saw13"), or nothing where the text does not start
// with a number followed by a name.
std::string withoutLeadingNumber(const std::string& s)
{
    size_t k = 0;
    while (k < s.size() && isDigit(s[k]))
        ++k;
    return k > 0 && k < s.size() && isLetter(s[k]) ? s.substr(k) : std::string();
}

// A shown name without the remark in parentheses at its end ("on" of "on(120bpm)", "off" of "off(holdp3)"), or
// nothing where it has none.
std::string withoutRemark(const std::string& s)
{
    const size_t open = s.rfind('(');
    return open != std::string::npos && open > 0 && s.back() == ')' ? s.substr(0, open) : std::string();
}

// Whether a typed text is a shown name as the musician reads it: without the list's leading number, or without its
// remark, or both.
bool namesShown(const std::string& typed, const std::string& shown)
{
    const std::string name = withoutLeadingNumber(shown);
    return typed == name || typed == withoutRemark(shown) || (!name.empty() && typed == withoutRemark(name));
}

// A text's first number (signed digits with an optional decimal part, or "inf") and the rest of it, its unit.
struct Reading {
    bool hasNumber = false;
    double number = 0.0;
    std::string unit;
};

Reading readText(const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        size_t j = i;
        const bool negative = s[j] == '-';
        if (s[j] == '-' || s[j] == '+')
            ++j;
        double magnitude = 0.0;
        size_t end = j;
        if (s.compare(j, 3, "inf") == 0) {
            magnitude = std::numeric_limits<double>::infinity();
            end = j + 3;
        } else {
            while (end < s.size() && isDigit(s[end]))
                ++end;
            bool digits = end > j;
            if (end + 1 < s.size() && s[end] == '.' && isDigit(s[end + 1])) {
                digits = true;
                for (++end; end < s.size() && isDigit(s[end]);)
                    ++end;
            }
            if (!digits)
                continue;
            // Not strtod: the host's locale may want a decimal comma.
            std::from_chars(s.data() + j, s.data() + end, magnitude);
        }
        return {true, negative ? -magnitude : magnitude, s.substr(0, i) + s.substr(end)};
    }
    return {false, 0.0, s};
}

// Units of one family compare after conversion; "s/cycle" is a rate whose base (Hz) is its reciprocal. A number
// among words (a wave's name, "tap pair(s)", "LFO amp") or alone is a plain number.
struct Unit {
    std::string family;
    double scale = 1.0;  // base units in one unit
    bool perCycle = false;

    double toBase(double x) const { return perCycle ? 1.0 / x : x * scale; }
    double fromBase(double b) const { return perCycle ? 1.0 / b : b / scale; }
};

Unit unitNamed(const std::string& u)
{
    if (u == "ms")
        return {"time", 0.001};
    if (u == "s")
        return {"time", 1.0};
    if (u == "hz")
        return {"rate", 1.0};
    if (u == "khz")
        return {"rate", 1000.0};
    if (u == "s/cycle")
        return {"rate", 1.0, true};
    if (u == "db" || u == "%" || u == "st" || u == "c")
        return {u, 1.0};
    return {"plain", 1.0};
}

// How far a shown number is from the typed one; of two at the same distance, one of the typed sign is nearer
// ("0" is 0.0 dB rather than -0.0 dB).
struct Score {
    double distance = 0.0;
    bool signDiffers = false;
    double shownNumber = 0.0;  // in the typed unit

    bool operator<(const Score& o) const
    {
        return distance < o.distance || (distance == o.distance && !signDiffers && o.signDiffers);
    }
    bool operator==(const Score& o) const { return distance == o.distance && signDiffers == o.signDiffers; }
};

// A number between those of two neighbouring texts, finer than the box shows ("37.5" in a box of whole percentages),
// lies between the steps that show them, in proportion: between the middles of the two stretches of steps that
// read alike, as a text typed as shown is taken. Only among measures (a number alone, or with its unit or the box's
// words around it): the numbers in names ("P1-P3", "44 SAW 13") count nothing. Nothing where no two neighbours hold
// the number between them (past the ends of the range, or among names).
template <typename ScoreOf, typename StepValue>
std::optional<double> betweenNeighbours(double number, const std::vector<std::string>& texts,
                                        const std::vector<Reading>& shown, const ScoreOf& scoreOf, int count,
                                        const StepValue& stepValue)
{
    if (!std::isfinite(number))
        return std::nullopt;
    std::optional<double> previousNumber;
    double previousMiddle = 0.0;
    for (int i = 0; i <= count;) {
        int end = i;
        while (end < count && texts[static_cast<size_t>(end + 1)] == texts[static_cast<size_t>(i)])
            ++end;
        const double middle = i == 0 ? 0.0 : end == count ? count : i + (end - i + 1) / 2;
        std::optional<double> x;
        if (const auto score = scoreOf(shown[static_cast<size_t>(i)]); score && std::isfinite(score->distance))
            x = score->shownNumber;
        if (x && std::isfinite(*x) && previousNumber && *x != *previousNumber
            && (number - *previousNumber) * (number - *x) < 0.0) {
            const double share = (number - *previousNumber) / (*x - *previousNumber);
            const double step = previousMiddle + share * (middle - previousMiddle);
            return stepValue(std::clamp(static_cast<int>(std::lround(step)), 0, count));
        }
        previousNumber = x && std::isfinite(*x) ? x : std::nullopt;
        previousMiddle = middle;
        i = end + 1;
    }
    return std::nullopt;
}

} // namespace

double valueFromShownText(const juce::String& typed, double current, double minimum, double maximum, double interval,
                          const std::function<juce::String(double)>& textFromValue)
{
    const std::string wanted = withDecimalPoints(squeezed(typed));
    if (wanted.empty() || !textFromValue)
        return current;
    const std::string shownNow = squeezed(textFromValue(current));
    if (wanted == shownNow)
        return current;

    const double span = maximum - minimum;
    const int count = interval > 0.0 && span > 0.0 ? static_cast<int>(std::floor(span / interval + 0.5)) : 0;
    const auto stepValue = [&](int i) { return std::min(maximum, minimum + interval * i); };
    std::vector<std::string> texts(static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i)
        texts[static_cast<size_t>(i)] = squeezed(textFromValue(stepValue(i)));

    // Neighbouring steps often read alike (a rounded text, a name over a stretch of the range): the middle of them,
    // or the end of the range when they reach it ("0 %" is 0, "100 %" is 1).
    const auto middleOfFirstRun = [&](const auto& passes) -> std::optional<double> {
        for (int i = 0; i <= count; ++i)
            if (passes(i)) {
                int end = i;
                while (end < count && passes(end + 1))
                    ++end;
                return stepValue(i == 0 ? 0 : end == count ? count : i + (end - i + 1) / 2);
            }
        return std::nullopt;
    };

    if (const auto v = middleOfFirstRun([&](int i) { return texts[static_cast<size_t>(i)] == wanted; }))
        return *v;

    // A name as the musician reads it: without the leading number a list counts its entries with ("saw13" is
    // "44 SAW 13"), without a remark ("on" is "ON (120 BPM)"). One entry only: a name several entries show picks none
    // of them.
    {
        const std::string* named = nullptr;
        for (const std::string& text : texts)
            if (namesShown(wanted, text)) {
                if (named != nullptr && *named != text)
                    return current;
                named = &text;
            }
        if (named != nullptr)
            return *middleOfFirstRun([&](int i) { return texts[static_cast<size_t>(i)] == *named; });
    }

    const Reading asTyped = readText(wanted);
    const Reading asShown = readText(shownNow);
    // A bare number means nothing to a box that shows a name now ("off"): no unit to read it in.
    if (!asTyped.hasNumber || (asTyped.unit.empty() && !asShown.hasNumber))
        return current;

    std::vector<Reading> shown(texts.size());
    bool showsTime = false, showsPerCycle = false;
    std::set<std::string> textsWithTypedWords;
    for (size_t i = 0; i < texts.size(); ++i) {
        shown[i] = readText(texts[i]);
        showsTime = showsTime || (shown[i].hasNumber && unitNamed(shown[i].unit).family == "time");
        showsPerCycle = showsPerCycle || (shown[i].hasNumber && unitNamed(shown[i].unit).perCycle);
        if (shown[i].hasNumber && shown[i].unit == asTyped.unit)
            textsWithTypedWords.insert(texts[i]);
    }
    // Beside its number the typed text holds a unit, or the words the box shows around each of its numbers
    // ("LFO amp 0.5", "2 tap pair(s)"). Anything else is not a number this box reads: "1e3", "0x10", or one entry's
    // name with a number of its own ("44 SAW 12" where the list shows "43 SAW 12").
    const bool typedWords = !asTyped.unit.empty() && unitNamed(asTyped.unit).family == "plain";
    if (typedWords && textsWithTypedWords.size() < 2)
        return current;
    Unit unit = unitNamed(asTyped.unit.empty() ? asShown.unit : asTyped.unit);
    double number = asTyped.number;
    // A time typed into a box of rates that shows slow ones as seconds per cycle is the length of a cycle.
    if (unit.family == "time" && !showsTime && showsPerCycle) {
        number = unit.toBase(number);
        unit = unitNamed("s/cycle");
    }

    const auto scoreOf = [&](const Reading& r) -> std::optional<Score> {
        if (!r.hasNumber || (typedWords && r.unit != asTyped.unit))
            return std::nullopt;
        const Unit u = unitNamed(r.unit);
        if (u.family != unit.family)
            return std::nullopt;
        const double x = unit.fromBase(u.toBase(r.number));
        const double d = x == number ? 0.0 : std::abs(x - number);
        if (!std::isfinite(d))
            return std::nullopt;
        return Score{d, std::signbit(x) != std::signbit(number), x};
    };
    // The box's words around a number ("LFO amp") make it no name; a name's own words do.
    const auto measureScoreOf = [&](const Reading& r) -> std::optional<Score> {
        if (!r.unit.empty() && unitNamed(r.unit).family == "plain" && !typedWords)
            return std::nullopt;
        return scoreOf(r);
    };

    std::optional<Score> best;
    for (const Reading& r : shown)
        if (const auto s = scoreOf(r); s && (!best || *s < *best))
            best = s;
    if (!best)
        return current;
    if (best->distance > 0.0)
        if (const auto v = betweenNeighbours(number, texts, shown, measureScoreOf, count, stepValue))
            return *v;
    if (const auto now = scoreOf(asShown); now && !(*best < *now))
        return current;
    return *middleOfFirstRun([&](int i) {
        const auto s = scoreOf(shown[static_cast<size_t>(i)]);
        return s && *s == *best;
    });
}

double valueFromTypedNumber(const juce::String& typed, double current, const juce::String& suffix)
{
    std::string wanted = withDecimalPoints(squeezed(typed));
    const std::string unit = squeezed(suffix);
    const size_t numberEnd = wanted.size() - std::min(wanted.size(), unit.size());
    if (!unit.empty() && numberEnd > 0 && wanted.compare(numberEnd, unit.size(), unit) == 0)
        wanted.resize(numberEnd);
    const Reading r = readText(wanted);
    if (!r.hasNumber || !r.unit.empty() || !std::isfinite(r.number))
        return current;
    return r.number;
}
