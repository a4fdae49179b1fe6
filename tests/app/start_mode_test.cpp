/*
 * Runs ParseStartMode over a table of argument lists and compares the mode it picks. A switch is a
 * whole word after one - or /, in any letter case; without one the mode is Standalone.
 */
#include "app/start_mode.h"

#include <gtest/gtest.h>

namespace {

struct ModeCase {
    std::vector<std::string> args;
    StartMode mode;
};

TEST(StartModeTest, SwitchesDecideInKeywordOrder)
{
    // Automation wins over Register, and Register over Unregister: "-regserver" followed by
    // "/embedding" still gives Automation.
    const ModeCase cases[] = {
        {{}, StartMode::Standalone},
        {{"-Embedding"}, StartMode::Automation},
        {{"/AUTOMATION"}, StartMode::Automation},
        {{"-regserver"}, StartMode::Register},
        {{"/RegServer"}, StartMode::Register},
        {{"-UnRegServer"}, StartMode::Unregister},
        // The keyword order decides, not the argument order.
        {{"-unregserver", "-regserver"}, StartMode::Register},
        {{"-regserver", "/embedding"}, StartMode::Automation},
        // Not switches: no prefix, another prefix, a longer word, a bare prefix.
        {{"regserver"}, StartMode::Standalone},
        {{"--regserver"}, StartMode::Standalone},
        {{"+regserver"}, StartMode::Standalone},
        {{"-regservers"}, StartMode::Standalone},
        {{"-"}, StartMode::Standalone},
        {{"/"}, StartMode::Standalone},
        {{"file.txt", "-Embedding"}, StartMode::Automation},
    };
    for (const ModeCase& c : cases) {
        // Names the failing row by its arguments, as the rows share one expectation.
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(ParseStartMode(c.args), c.mode) << joined;
    }
}

} // namespace
