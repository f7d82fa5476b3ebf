#include "EditorTestSupport.h"

#include "MainComponent.h"
#include "SynthCore.h"

TEST(MainComponent, Smoke)
{
    SynthCore core(true);
    MainComponent main(core);
    EXPECT_EQ(main.getWidth(), 1180);
    main.setAdvanced(true);
    EXPECT_EQ(main.panicButton.getBounds(), juce::Rectangle<int>(1084, 14, 72, 30));
}
