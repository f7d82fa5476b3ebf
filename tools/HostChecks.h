#pragma once
// The test hosts' tally: one line per check (PASS, FAIL or SKIP with the reason), and the closing line CTest's
// pass pattern reads.
#include <juce_core/juce_core.h>

#include <iostream>

struct HostChecks {
    int passed = 0;
    int failed = 0;
    int skipped = 0;

    bool expect(bool ok, const juce::String& what, const juce::String& detail = {})
    {
        (ok ? passed : failed)++;
        std::cout << (ok ? "PASS  " : "FAIL  ") << what;
        if (detail.isNotEmpty())
            std::cout << "  (" << detail << ")";
        std::cout << std::endl;
        return ok;
    }

    void skip(const juce::String& what, const juce::String& why)
    {
        ++skipped;
        std::cout << "SKIP  " << what << "  (" << why << ")" << std::endl;
    }

    void printSummary() const
    {
        std::cout << passed << " passed, " << failed << " failed, " << skipped << " skipped" << std::endl;
    }
};
