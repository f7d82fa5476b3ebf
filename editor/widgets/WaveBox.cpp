/*
 * Links a combo box to one wave parameter in both directions. Choosing item id n writes n - 1 to
 * the store inside a HandHold. syncFromStore moves the selection to match the store without firing
 * onChange.
 */
#include "widgets/WaveBox.h"

#include "HandEdits.h"
#include "WaveBank.h"

WaveBox::WaveBox(velmora::ParamStore& s, velmora::Param p) : store(s), param(p)
{
    // Item id i + 1 stands for wave value i.
    for (int i = 0; i < 95; ++i)
        box.addItem(juce::String(i + 32) + " " + velmora::dsp::waveName(i) + " " +
                        juce::String(velmora::dsp::waveNumber(i)),
                    i + 1);
    box.addItem("127 NOISE", 96);

    box.onChange = [this] {
        const int id = box.getSelectedId();
        // Id 0 means no selection, which writes nothing.
        if (id > 0)
            HandHold::around(store, {param}, [this, id] { store.set(param, static_cast<float>(id - 1)); });
    };
    addAndMakeVisible(box);
    syncFromStore();
}

void WaveBox::syncFromStore()
{
    const int id = static_cast<int>(store.get(param)) + 1;
    if (box.getSelectedId() != id)
        box.setSelectedId(id, juce::dontSendNotification);
}

void WaveBox::resized()
{
    box.setBounds(getLocalBounds());
}
