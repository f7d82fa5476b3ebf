#pragma once
// Plug-in tests run JUCE with a temporary home: every file they write (settings, presets) lands there, set before
// JUCE first asks for it, created on first write and removed after the tests, so listing the tests leaves nothing.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace velmora::test {

class JuceTestEnvironment : public ::testing::Environment {
public:
    explicit JuceTestEnvironment(juce::File homeFolder) : home(std::move(homeFolder)) {}
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override
    {
        init.reset();
        home.deleteRecursively();
    }

private:
    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

inline juce::File installJuceTestHome(const std::string& name)
{
    const std::string dir = "/tmp/velmora-" + name + "-" + std::to_string(getpid());
    setenv("HOME", dir.c_str(), 1);
    juce::File home{ juce::String(dir) };
    ::testing::AddGlobalTestEnvironment(new JuceTestEnvironment(home));
    return home;
}

} // namespace velmora::test
