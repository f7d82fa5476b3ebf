#pragma once
// The note events that share one sample position, taken in the order the musician meant.
//
// Hosts sort the events of one position by kind, and put note-offs before note-ons (Ardour does so, MIDI input written
// within one cycle lands at one position). A zero-length note of a sequence, an arpeggiator's or a drum pattern's
// short note, or a key struck faster than the host's cycle then reaches the plug-in as note-off, note-on: taken in
// that order the note-off ends nothing and the note-on holds its note for good. The usual meaning of that order, a
// note that ends where the next note of its key starts, has its key down before the note-off; the zero-length note
// has not. So a note-off for a key that is not down waits: a note-on of its key at the same position ends at once
// (the short note sounds and releases like any other), and a note-off that met none goes on at the end of the
// position. Keys are told apart by channel, as the host sends them. Plain C++: nothing allocates or locks.
#include <cstdint>

class NotePairing {
public:
    // A note-on, before it goes on: note-offs of its key that wait on other channels go on first, send(channel, key),
    // since they came before it and the engine tells keys apart without channels. Then its key is down. Answers true
    // when a note-off of its key waits on its own channel: the caller then ends the note right after starting it, and
    // the key is up again.
    template <typename Send>
    bool noteOn(int channel, int key, Send&& send);
    // A note-off: answers true when it goes on now (its key was down and is up now); false when it waits.
    bool noteOff(int channel, int key);
    // All notes off on the channel: its keys are up.
    void allNotesOff(int channel);
    // The position ends: send(channel, key) once for every key whose note-off met no note-on.
    template <typename Send>
    void endPosition(Send&& send);
    // Processing restarts: every key up, nothing waiting.
    void reset();

private:
    bool pairNoteOn(int c, int k);
    static int channelIndex(int channel) { return (channel - 1) & 15; }

    bool down[16][128] = {};
    uint8_t waiting[16][128] = {};  // note-offs waiting at this position, by channel and key
    int waitingKeys = 0;            // entries of waiting above 0
};

template <typename Send>
bool NotePairing::noteOn(int channel, int key, Send&& send)
{
    const int c = channelIndex(channel);
    const int k = key & 127;
    if (waitingKeys != 0)
        for (int other = 0; other < 16; ++other)
            if (other != c && waiting[other][k] != 0) {
                waiting[other][k] = 0;
                --waitingKeys;
                send(other + 1, k);
            }
    return pairNoteOn(c, k);
}

template <typename Send>
void NotePairing::endPosition(Send&& send)
{
    if (waitingKeys == 0)
        return;
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 128; ++k)
            if (waiting[c][k] != 0) {
                waiting[c][k] = 0;
                send(c + 1, k);
            }
    waitingKeys = 0;
}
