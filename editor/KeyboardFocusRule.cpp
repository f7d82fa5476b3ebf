#include "KeyboardFocusRule.h"

#include <juce_audio_utils/juce_audio_utils.h>

KeyboardFocusRule::KeyboardFocusRule(juce::Component& e) : editor(e)
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
    editor.addMouseListener(this, true);
}

KeyboardFocusRule::~KeyboardFocusRule()
{
    editor.removeMouseListener(this);
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

bool KeyboardFocusRule::takesKeys(const juce::Component* c) const
{
    for (; c != nullptr && c != &editor; c = c->getParentComponent())
        if (dynamic_cast<const juce::TextEditor*>(c) != nullptr
            || dynamic_cast<const juce::KeyboardComponentBase*>(c) != nullptr)
            return true;
    return false;
}

void KeyboardFocusRule::globalFocusChanged(juce::Component* focused)
{
    if (focused != nullptr && editor.isParentOf(focused) && !takesKeys(focused))
        focused->giveAwayKeyboardFocus();
}

// A click elsewhere ends playing from the keyboard (a value box being edited closes by itself).
void KeyboardFocusRule::mouseDown(const juce::MouseEvent& e)
{
    if (takesKeys(e.originalComponent))
        return;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && editor.isParentOf(focused))
        focused->giveAwayKeyboardFocus();
}

// The press itself leaves the keyboard with the host; the on-screen keyboard asks for it once the click is done.
void KeyboardFocusRule::mouseUp(const juce::MouseEvent& e)
{
    for (auto* c = e.originalComponent; c != nullptr && c != &editor; c = c->getParentComponent())
        if (auto* keys = dynamic_cast<juce::KeyboardComponentBase*>(c)) {
            if (!keys->hasKeyboardFocus(true))
                keys->grabKeyboardFocus();
            return;
        }
}
