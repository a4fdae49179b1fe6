// Execute's result for endings a real server does not produce: the
// connection lost just before or just after the server accepted the
// message. Scripted loopback peers play them.
#include "mail_probe.h"
#include "progress_fixture.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

namespace {

// A whole send up to (not including) the reply to the end of data.
std::vector<ScriptStep> UpToEndOfData()
{
    auto s = WholeSend("ann@example.test", {"bob@example.test"});
    // Drop "250 queued", QUIT, "221 bye" and the close.
    s.resize(s.size() - 4);
    return s;
}

} // namespace

TEST(Endings, AcceptanceDecidesTheResultWhateverTheConnectionDoesAfterwards)
{
    const struct {
        const char* name;
        std::vector<ScriptStep> tail;
        bool accepted;
    } cases[] = {
        {"reset at QUIT after acceptance", {Reply("250 queued"), Expect("QUIT"), ResetConnection()}, true},
        {"closed at QUIT after acceptance", {Reply("250 queued"), Expect("QUIT"), CloseConnection()}, true},
        {"reset instead of the acceptance", {ResetConnection()}, false},
        {"closed instead of the acceptance", {CloseConnection()}, false},
        {"end of data refused", {Reply("554 no"), AwaitClose()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = UpToEndOfData();
        script.insert(script.end(), c.tail.begin(), c.tail.end());
        ScriptedServer server(script);
        SkrivoDialog dialog(nullptr);
        FillMessage(dialog, server.port());
        EXPECT_EQ(dialog.Execute(), c.accepted);
        EXPECT_EQ(server.Finish(), "");
    }
}
