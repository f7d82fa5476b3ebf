#pragma once
// The editor sits in the host's window, and the host's shortcuts (space for the transport, the musician's save) must
// keep working after a click in it. So the editor holds the keyboard only where the musician types or plays: a value
// box while it is being edited, and the on-screen keyboard from a click on it until a click elsewhere in the editor.
// Whatever else the framework hands the focus to (the button just clicked, the label whose box just closed) gives it
// away at once, and the editor's window then hands the keys back to the host. The editor's windows of their own (the
// dialogs, MUTATE..., MIDI...) are not its children and keep their own focus.
#include <juce_gui_basics/juce_gui_basics.h>

class KeyboardFocusRule final : private juce::FocusChangeListener, private juce::MouseListener {
public:
    explicit KeyboardFocusRule(juce::Component& editor);
    ~KeyboardFocusRule() override;

    // Whether the component, or one it lies in below the editor, takes typed text or plays from the keyboard.
    bool takesKeys(const juce::Component* component) const;

private:
    void globalFocusChanged(juce::Component* focused) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    juce::Component& editor;

    JUCE_DECLARE_NON_COPYABLE(KeyboardFocusRule)
};
