#include "ParamAgreement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Bitwise, so that a NaN the host may have sent compares equal to itself.
bool sameValue(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Further apart than the host's own rounding of a value.
bool differs(float hostValue, float value)
{
    return std::fabs(hostValue - value) > std::max(1.0f, std::fabs(value)) * 1e-6f;
}

} // namespace

void ParamAgreement::agreeOn(float value)
{
    agreedValue.store(value);
    knownHostValue.store(value);
}

void ParamAgreement::hostChanged(float hostValue, float storeValue)
{
    agreedValue.store(storeValue);
    knownHostValue.store(hostValue);
}

void ParamAgreement::push(ParamSides& sides)
{
    if (gestureOpen) {
        reportGesture(sides);
        return;
    }
    // The host moved and its listener call has not finished: the store is about to follow the host.
    const float h = sides.hostValue();
    if (!sameValue(h, knownHostValue.load()))
        return;
    const float s = sides.storeValue();
    if (sameValue(s, agreedValue.load()))
        return;
    agreedValue.store(s);
    if (!differs(h, s))
        return;
    // A held parameter whose gesture a whole-set write cut short: the hand takes over again once it writes a value of
    // its own, also where its control did not say so.
    if (holds > 0 && !(superseded && sameValue(s, supersededValue))) {
        superseded = false;
        openGesture(sides);
        reportGesture(sides);
        return;
    }
    knownHostValue.store(sides.sendToHost(s));
}

void ParamAgreement::takeHostState(ParamSides& sides)
{
    const float s = sides.storeValue();
    const float h = differs(sides.hostValue(), s) ? sides.setHostQuietly(s) : sides.hostValue();
    knownHostValue.store(h);
    agreedValue.store(s);
}

// While the hand holds a parameter, its value and the host's meet in the store. A DAW that plays automation on the
// parameter writes it every block; one told begin-edit in Touch or Latch stops playing the lane and records what it
// hears from the plug-in instead, but only after a moment (Ardour switches within a few blocks). So the processor
// asks only this: has the host sent a value of its own in the last three reports (100 ms, longer than a block of
// 4096 samples at 44.1 kHz)? If it has, the host is still playing (switching, or in Play or Read, where the lane wins
// as those modes intend), and the store keeps the host's value. If it has not, the host records or has nothing to
// play, and the store gets the hand's value back, so that what the knob shows under the hand is what sounds; the
// host hears it again where its own last value differs. The hand's values go to the host either way, and the gesture
// stays open until the hand lets go.
// A lane that holds still sends nothing of its own, so the host falls quiet in Play too; but a DAW that plays answers
// every value of the hand's with its lane, and would answer each repeat the same way: the parameter would flutter
// between the two. So a host that answers the still hand's repeated value with one of its own plays, and the still
// hand's value goes out no more, nor back into the store, until the hand moves again: then it goes out at once, and
// may be repeated once more.
void ParamAgreement::reportGesture(ParamSides& sides)
{
    if (!sameValue(sides.hostValue(), knownHostValue.load()))
        return;  // a host value is on its way into the store: the next report looks again
    if (!sameValue(knownHostValue.load(), hostValueSeen)) {
        hostQuietReports = 0;
        if (repeatUnanswered && differs(knownHostValue.load(), handValue))
            lanePlays = true;
        repeatUnanswered = false;
    } else if (hostQuietReports < hostQuietEnough) {
        ++hostQuietReports;
    }
    const bool hostSending = hostQuietReports < hostQuietEnough;
    bool repeat = false;
    if (!hostSending) {
        // Moved since the host's last value, and not by a whole-set write (those cut the gesture before this): the
        // hand, where its control did not say so itself.
        float s = sides.storeValue();
        if (!sameValue(s, agreedValue.load()) && !sameValue(s, handValue))
            handMoved(s);
        if (!lanePlays) {
            if (!sameValue(s, handValue))
                s = sides.setStore(handValue);
            agreedValue.store(s);
            // The host's last value of its own is not the hand's: it hears the hand's again.
            if (differs(knownHostValue.load(), handValue)) {
                repeat = handValueSent;
                handValueSent = false;
            }
        }
    }
    if (!handValueSent) {
        knownHostValue.store(sides.sendToHost(handValue));
        handValueSent = true;
        repeatUnanswered = repeat;
    }
    hostValueSeen = knownHostValue.load();
}

void ParamAgreement::handMoved(float value)
{
    handValue = value;
    handValueSent = false;
    repeatUnanswered = false;
    lanePlays = false;
}

void ParamAgreement::take(ParamSides& sides)
{
    superseded = false;
    openGesture(sides);
}

void ParamAgreement::wrote(ParamSides& sides)
{
    if (holds == 0)
        return;
    const float s = sides.storeValue();
    if (gestureOpen) {
        if (!sameValue(s, handValue))
            handMoved(s);
        return;
    }
    // Cut short by a whole-set write: the hand takes over again with a value of its own.
    if (superseded && sameValue(s, supersededValue))
        return;
    superseded = false;
    openGesture(sides);
}

bool ParamAgreement::dropHold()
{
    if (holds <= 0)
        return false;
    if (holds > 1) {
        --holds;
        return false;
    }
    return true;
}

void ParamAgreement::release(ParamSides& sides)
{
    holds = 0;
    superseded = false;
    if (gestureOpen)
        endGesture(sides);
}

void ParamAgreement::cutShort(ParamSides& sides)
{
    if (holds == 0)
        return;
    superseded = true;
    supersededValue = sides.storeValue();
    if (gestureOpen)
        endGesture(sides);
}

void ParamAgreement::openGesture(ParamSides& sides)
{
    gestureOpen = true;
    handMoved(sides.storeValue());
    hostValueSeen = knownHostValue.load();
    hostQuietReports = hostQuietEnough;  // until the host is seen sending
    sides.beginGesture();
}

void ParamAgreement::endGesture(ParamSides& sides)
{
    gestureOpen = false;
    sides.endGesture();
}
