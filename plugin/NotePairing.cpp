#include "NotePairing.h"

#include <algorithm>
#include <iterator>

bool NotePairing::pairNoteOn(int c, int k)
{
    if (waiting[c][k] == 0) {
        down[c][k] = true;
        return false;
    }
    if (--waiting[c][k] == 0)
        --waitingKeys;
    down[c][k] = false;
    return true;
}

bool NotePairing::noteOff(int channel, int key)
{
    const int c = channelIndex(channel);
    const int k = key & 127;
    if (down[c][k]) {
        down[c][k] = false;
        return true;
    }
    // More than the counter holds cannot pair anyway: the rest go on at the end of the position as one.
    if (waiting[c][k] == 255)
        return false;
    if (waiting[c][k]++ == 0)
        ++waitingKeys;
    return false;
}

void NotePairing::allNotesOff(int channel)
{
    std::fill(std::begin(down[channelIndex(channel)]), std::end(down[channelIndex(channel)]), false);
}

void NotePairing::reset()
{
    for (auto& row : down)
        std::fill(std::begin(row), std::end(row), false);
    for (auto& row : waiting)
        std::fill(std::begin(row), std::end(row), uint8_t(0));
    waitingKeys = 0;
}
