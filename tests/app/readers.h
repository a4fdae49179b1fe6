// A received message read back as Python's email package reads it, under
// both of its policies (tests/e2e/read_as_readers.py).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

struct ShownMessage {
    // Display name and address, UTF-8.
    std::pair<std::string, std::string> from;
    std::vector<std::pair<std::string, std::string>> to;
    std::string subject;
    // The one text part: its bytes and the charset its label names.
    std::string body;
    std::string charset;
};

// No defect under either policy, every header decoded to `want`, the body
// byte for byte; else what differed.
::testing::AssertionResult ReadersSee(const std::string& raw, const ShownMessage& want);
