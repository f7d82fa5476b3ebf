#pragma once
// One host parameter as the host, the engine's store and the musician's hand share it, and the rules by which the
// processor keeps them agreeing: which store changes the host hears, what the host's own changes leave behind, and
// the hand's gesture (begin-edit .. end-edit) around the values it writes while a DAW may play the parameter's lane.
// The record decides; what it acts on, the host parameter and the store, it reaches through ParamSides, which the
// processor gives it for each call.
#include <atomic>

// One parameter's two sides, in the store's units.
class ParamSides {
public:
    virtual float hostValue() const = 0;
    virtual float storeValue() const = 0;
    // Writes by the store's rule; answers what the store holds then.
    virtual float setStore(float value) = 0;
    // Tells the host, as an edit; answers the host's value then.
    virtual float sendToHost(float value) = 0;
    // Sets the host parameter's value without telling the host of an edit; answers the host's value then.
    virtual float setHostQuietly(float value) = 0;
    virtual void beginGesture() = 0;
    virtual void endGesture() = 0;

protected:
    ~ParamSides() = default;
};

class ParamAgreement {
public:
    // The processor's host parameter for this one (its index), -1 where there is none (the master EQ).
    int hostIndex = -1;

    // Host and store hold this value now (construction).
    void agreeOn(float value);

    // ---- The host's side, on whichever thread the host changes the parameter.

    // The host set the parameter, and the store now holds storeValue for it.
    void hostChanged(float hostValue, float storeValue);

    // ---- Store to host: the processor's reports (message thread) and pushes (also the host's state thread),
    // one at a time.

    // Sends the store's value if it moved away from where host and store last agreed; a held parameter's value goes
    // inside the hand's gesture instead.
    void push(ParamSides& sides);

    // The host has set a whole state, and the store holds its value: the host parameter takes it as the host's own,
    // with no edit. A host counts edits as the musician's (it records them as automation, counts them for undo,
    // marks its preset changed); it reads the loaded values from the parameters once its call returns.
    void takeHostState(ParamSides& sides);

    // ---- The hand, message thread only.

    bool held() const { return holds > 0; }
    // One more hold; answers whether it is the first, which take() then opens.
    bool addHold() { return holds++ == 0; }
    // The first hold takes the parameter: its gesture begins, with the store's value as the hand's.
    void take(ParamSides& sides);
    // The hand has written the held parameter.
    void wrote(ParamSides& sides);
    // One hold ends; answers whether it was the last, whose value goes out before release() ends the gesture.
    bool dropHold();
    void release(ParamSides& sides);
    // A whole-set write (a preset, a state, undo, MUTATE) has replaced the held value: the gesture ends, and until
    // the hand writes a value of its own the store's is not the hand's.
    void cutShort(ParamSides& sides);

private:
    void openGesture(ParamSides& sides);
    void endGesture(ParamSides& sides);
    void reportGesture(ParamSides& sides);

    // Host changes reach the store only through the listener, which runs after the framework has already set the
    // parameter. A push must therefore never send the store's value while a host change is on its way, or it would
    // revert the host's automation. The store value at which host and store last agreed, and the host value last
    // seen by the listener or set by a push: a push sends a value only when the store has moved away from the
    // agreed value and the host still shows the value known to it.
    std::atomic<float> agreedValue{0.0f};
    std::atomic<float> knownHostValue{0.0f};

    // The hand's gesture: the holds on the parameter; whether its begin-edit went out; the hand's value (what it
    // last wrote, or the store's value at the press) and whether the host has heard it; the host value known at
    // the last report, and for how many reports the host has sent none of its own; whether the host was sent the
    // still hand's value again and has not answered it, and whether it answered such a repeat with a value of its
    // own (it plays the parameter's lane); and, once a gesture was cut short, the store value the hand has not
    // written (it takes over again when it writes another).
    static constexpr int hostQuietEnough = 3;
    int holds = 0;
    bool gestureOpen = false;
    float handValue = 0.0f;
    bool handValueSent = false;
    float hostValueSeen = 0.0f;
    int hostQuietReports = 0;
    bool repeatUnanswered = false;
    bool lanePlays = false;
    bool superseded = false;
    float supersededValue = 0.0f;

    // The hand has a new value: the host hears it, and whether the host plays a lane is asked anew.
    void handMoved(float value);
};
