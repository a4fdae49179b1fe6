// The text an info handler is given stays what it was for the whole
// handler, even when the handler sends on its own.
#include "mail_fixture.h"

namespace {

class EventText : public MailTest {};

TEST_F(EventText, TraceStaysWhileTheHandlerSends)
{
    std::vector<std::pair<std::string, std::string>> seen; // on entry, on return
    mail_.OnMailInfo = [&](TObject*, SkrivoInfo info, const std::string& text) {
        if (info != skTraceOut)
            return;
        const std::string onEntry = text;
        if (seen.size() < 3) {
            seen.emplace_back(onEntry, "");
            std::size_t mine = seen.size() - 1;
            mail_.SendLine("nested " + std::to_string(mine));
            seen[mine].second = text;
        }
    };
    mail_.SendLine("outer");

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("outer\r\n"), std::string("outer\r\n")));
    EXPECT_EQ(seen[1], std::make_pair(std::string("nested 0\r\n"), std::string("nested 0\r\n")));
    EXPECT_EQ(seen[2], std::make_pair(std::string("nested 1\r\n"), std::string("nested 1\r\n")));
    // Each trace comes before its own bytes, so the innermost line goes first.
    EXPECT_EQ(Wire(), "nested 2\r\nnested 1\r\nnested 0\r\nouter\r\n");
}

} // namespace
