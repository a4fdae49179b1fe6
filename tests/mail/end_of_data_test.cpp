// The end-of-data line must stand on a line of its own, or the server keeps
// reading the message.
#include "mail_fixture.h"

namespace {

struct EndCase {
    const char* label;
    std::string fed;
    // The tail starts with the empty line that closes the header block, so the fed text must be
    // the whole body as well as the end.
    std::string wireEnd;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class EndOfData : public MailTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfData, FollowsTheMessageOnALineOfItsOwn)
{
    const auto& c = GetParam();
    bool fed = false;
    mail_.OnFeedData = [&](TObject*, std::string& data) {
        // The feed is asked again until it leaves data empty, so the second call has to supply
        // nothing or the message would not end.
        if (!fed)
            data = c.fed;
        fed = true;
    };
    mail_.SmtpState = TSmtpState::Data;
    mail_.ProcessReply("354 go ahead");
    const std::string& wire = Wire();
    // The sizes are unsigned: on a shorter wire the subtraction below would wrap round and substr
    // would throw.
    ASSERT_GE(wire.size(), c.wireEnd.size());
    EXPECT_EQ(wire.substr(wire.size() - c.wireEnd.size()), c.wireEnd);
    EXPECT_EQ(mail_.SmtpState, TSmtpState::EndOfData);
}

INSTANTIATE_TEST_SUITE_P(Feeds, EndOfData,
                         ::testing::Values(EndCase{"open_line", "abc", "\r\n\r\nabc\r\n.\r\n"},
                                           EndCase{"closed_line", "abc\r\n", "\r\n\r\nabc\r\n.\r\n"},
                                           EndCase{"lone_cr", "abc\r", "\r\n\r\nabc\r\n.\r\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
