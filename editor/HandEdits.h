#pragma once
// The musician's hand on the editor's controls, as the host needs to hear it: every value the hand writes belongs to
// a gesture of its parameter (VST3's begin-edit .. end-edit), which is what a DAW records in Touch and Latch modes.
// The controls say what they hold, what they wrote and when they let go; the plug-in's processor, which reports the
// store's values to the host, opens each gesture when the hand takes hold and closes it after the last value. Values
// written by anything else (presets, undo, MUTATE, MIDI learn, the host itself) are never held. Message thread only.
#include "Params.h"

#include <functional>
#include <vector>

class HandEdits {
public:
    virtual ~HandEdits() = default;
    // The hand takes hold of a parameter it is about to write. Holds on one parameter add up.
    virtual void hold(velmora::Param param) = 0;
    // One hold on the parameter ends; when it was the last, the host gets the last value, then the gesture's end.
    virtual void letGo(velmora::Param param) = 0;
    // The hand has just written the held parameter into the store. A host playing automation writes the store too,
    // every block, so the hand's value is taken at once, before the host's next one can cover it.
    virtual void wrote(velmora::Param) {}

    // The one that serves the instance owning this store, or none (an editor without a plug-in around it).
    static void serve(const velmora::ParamStore& store, HandEdits* edits);
    static void withdraw(const velmora::ParamStore& store);
    static HandEdits* serving(const velmora::ParamStore& store);
};

// What one control holds: taken when a drag or a press starts, let go when it ends or the control goes away.
class HandHold {
public:
    explicit HandHold(velmora::ParamStore& s) : store(s) {}
    ~HandHold() { letGo(); }
    HandHold(const HandHold&) = delete;
    HandHold& operator=(const HandHold&) = delete;

    void take(velmora::Param param);
    void take(const std::vector<velmora::Param>& params);
    void letGo();
    bool holding() const { return !held.empty(); }
    // Right after the control wrote what it holds (a drag's step).
    void wrote();

    // One change by the hand with no drag around it (a click, a typed value, a key): held just for the write.
    static void around(velmora::ParamStore& store, const std::vector<velmora::Param>& params,
                       const std::function<void()>& write);

private:
    velmora::ParamStore& store;
    std::vector<velmora::Param> held;
};
