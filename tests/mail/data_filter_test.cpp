// The data filter against a byte-at-a-time model of its rules, on texts whose
// line ends and dots fall at every offset a block scan could get wrong, fed
// whole and in pieces split anywhere.
#include "mail/data_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// CR, LF and CR LF each end a line as CR LF; a dot that starts a line is doubled.
std::string Model(const std::string& in)
{
    std::string out;
    bool lineStart = true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    return out;
}

std::string Filter(const std::string& in, const std::vector<std::size_t>& cuts)
{
    TDataFilter filter;
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        filter.Apply(in.data() + from, cut - from, out);
        from = cut;
    }
    filter.Apply(in.data() + from, in.size() - from, out);
    return out;
}

TEST(DataFilter, AgreesWithTheModelWholeAndInPieces)
{
    std::uint32_t x = 7;
    auto next = [&] { return x = x * 1103515245u + 12345u, x >> 16; };
    const char kBytes[] = {'a', 'b', '.', '\r', '\n', '=', ' '};
    for (int round = 0; round < 3000; ++round) {
        const std::size_t size = next() % 120;
        std::string in;
        for (std::size_t i = 0; i < size; ++i)
            // Mostly letters, so that long clean runs reach the block scan.
            in += next() % 8 == 0 ? kBytes[next() % sizeof kBytes] : static_cast<char>('a' + next() % 26);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; size > 0 && (at += 1 + next() % 40) < size;)
            cuts.push_back(at);
        SCOPED_TRACE(testing::PrintToString(in));
        const std::string want = Model(in);
        EXPECT_EQ(Filter(in, {}), want);
        EXPECT_EQ(Filter(in, cuts), want) << cuts.size() << " pieces";
    }
}

TEST(DataFilter, ALineEndAtEveryOffsetOfALongLine)
{
    for (std::size_t at = 0; at < 80; ++at) {
        for (const char* end : {"\r", "\n", "\r\n"}) {
            std::string in(80, 'x');
            in.replace(at, 1, end);
            in += ".dot";
            SCOPED_TRACE(at);
            EXPECT_EQ(Filter(in, {}), Model(in));
            // A CR LF split between two calls stays one line end.
            EXPECT_EQ(Filter(in, {at + 1}), Model(in));
        }
    }
}

// A base64 line bypasses the filter only where Apply would send it as it is
// and leave the state as it was; after a line end it must, or the bypass
// never happens. A pending CR or a line begun must keep the filter on.
TEST(DataFilter, ACleanLinePassesOnlyWhereApplyLeavesItAlone)
{
    const std::string clean = "QUJDREVGR0hJSktM+/09\r\n";
    const struct {
        const char* before;
        bool passes;
    } kCases[] = {{"", true},   {"text\r\n", true}, {"text\n", true},    {"text", false},
                  {"text\r", false}, {".", false},       {"\r\n\r", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.before)));
        TDataFilter filter;
        std::string out;
        filter.Apply(c.before, std::char_traits<char>::length(c.before), out);
        EXPECT_EQ(filter.PassesCleanLine(), c.passes);
        if (!filter.PassesCleanLine())
            continue;
        TDataFilter through = filter;
        std::string line;
        through.Apply(clean.data(), clean.size(), line);
        EXPECT_EQ(line, clean);
        // What follows comes out alike whether the line went through or not.
        std::string a, b;
        filter.Apply("\n.x", 3, a);
        through.Apply("\n.x", 3, b);
        EXPECT_EQ(a, b);
    }
}

} // namespace
