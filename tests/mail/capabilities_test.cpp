// The table of what a server offers, from the lines of its EHLO reply.
#include "mail/capabilities.h"

#include <gtest/gtest.h>

namespace {

// Feeds the lines of a reply to TCapabilities one by one, flagging the first as the greeting, and
// hands back the filled table. The table adds up over the lines, so the tests can check flags,
// size limit and mechanism list together after the last one.
TCapabilities Take(const std::vector<std::string>& lines)
{
    TCapabilities c;
    for (std::size_t i = 0; i < lines.size(); ++i)
        c.TakeLine(lines[i], i == 0);
    return c;
}

} // namespace

TEST(Capabilities, EveryRowIsReadFromItsLine)
{
    // Keywords and mechanisms are read in any letter case and stored in capitals. The older
    // "AUTH=" form adds to the same list, after the mechanisms of the earlier line.
    TCapabilities c = Take({"250-relay.example.org greets you", "250-PIPELINING", "250-SIZE 35882577",
                            "250-8BITMIME", "250-auth plain Login", "250-AUTH=CRAM-MD5", "250-ENHANCEDSTATUSCODES",
                            "250-STARTTLS", "250 SMTPUTF8"});
    EXPECT_TRUE(c.Known);
    EXPECT_TRUE(c.Pipelining);
    EXPECT_TRUE(c.Size);
    EXPECT_EQ(c.SizeLimit, 35882577u);
    EXPECT_TRUE(c.EightBitMime);
    EXPECT_TRUE(c.StartTls);
    EXPECT_TRUE(c.SmtpUtf8);
    EXPECT_TRUE(c.Auth);
    EXPECT_EQ(c.AuthMechanisms, (std::vector<std::string>{"PLAIN", "LOGIN", "CRAM-MD5"}));
    EXPECT_TRUE(c.HasMechanism("login"));

    c.Clear();
    EXPECT_FALSE(c.Known || c.StartTls || c.Pipelining || c.Size || c.Auth);
    EXPECT_TRUE(c.AuthMechanisms.empty());
}

TEST(Capabilities, WordsAreSplitAtRunsOfAnyBlank)
{
    // Tab, vertical tab, form feed and a trailing carriage return all count as blanks, so
    // "SIZE\f42\r" still gives 42 and no empty mechanism appears.
    TCapabilities c = Take({"250-relay", "250-\tAUTH  PLAIN\t\tLOGIN \v", "250 SIZE\f42\r"});
    EXPECT_EQ(c.AuthMechanisms, (std::vector<std::string>{"PLAIN", "LOGIN"}));
    EXPECT_EQ(c.SizeLimit, 42u);
}

TEST(Capabilities, TheGreetingLineAndUnknownOrMalformedLinesOfferNothing)
{
    struct Case {
        std::vector<std::string> lines;
        bool size;
        std::uint64_t limit;
    };
    // SIZE with a missing or bad number still counts as offered, with limit 0. Twenty nines
    // overflow 64 bits and give 0, while 18446744073709551615, the largest value that fits, is
    // kept. SIZEX and XSTARTTLS show that whole words are compared.
    for (const Case& c : {Case{{"250 STARTTLS PIPELINING SIZE 10"}, false, 0},  // one line: only the greeting
                          Case{{"250-x", "250 SIZE"}, true, 0},
                          Case{{"250-x", "250 SIZE 12x"}, true, 0},
                          Case{{"250-x", "250 SIZE 99999999999999999999"}, true, 0},
                          Case{{"250-x", "250 SIZE 18446744073709551615"}, true, 18446744073709551615u},
                          Case{{"250-x", "250 SIZEX 10"}, false, 0},
                          Case{{"250-x", "250-"}, false, 0},
                          Case{{"250-x", "250 XSTARTTLS"}, false, 0}}) {
        SCOPED_TRACE(c.lines.back());
        TCapabilities t = Take(c.lines);
        // Even a lone greeting marks the table as known, which keeps "offers nothing" apart from
        // "not asked yet".
        EXPECT_TRUE(t.Known);
        EXPECT_EQ(t.Size, c.size);
        EXPECT_EQ(t.SizeLimit, c.limit);
        EXPECT_FALSE(t.StartTls || t.Pipelining || t.Auth);
    }
}
