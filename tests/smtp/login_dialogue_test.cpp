// The login (AUTH) against scripted servers: challenges, refusals, broken
// challenges and servers that offer no login. Every byte the server got is
// logged; the secret must show nowhere but in the one line it belongs to.
#include "mail_probe.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

namespace {

const std::string kUser = "ann";
// Serves as the password for PLAIN and LOGIN and as the token for XOAUTH2, so one list of forms in
// ExpectSecretNowhere fits each case.
const std::string kSecret = "s3cret-Pa55";
// base64 of "\0ann\0s3cret-Pa55", of "ann" and of the secret.
const std::string kPlainResponse = "AGFubgBzM2NyZXQtUGE1NQ==";
const std::string kUserBase64 = "YW5u";
const std::string kSecretBase64 = "czBwynU3SFGbURL=";
// base64 of "user=ann\1auth=Bearer s3cret-Pa55\1\1".
const std::string kBearerResponse = "dXNlcj1hbm4BYXV0aD1CZWFyZXIgczNjcmV0LVBhNTUBAQ==";

std::string Ehlo() { return "EHLO " + LocalHostName(); }

// Up to the reply to EHLO, which offers `extensions`.
std::vector<ScriptStep> Greeted(const std::vector<std::string>& extensions)
{
    // "250-" marks a line that another one follows, "250 " the last line of the reply.
    // Greeted({"PIPELINING", "AUTH PLAIN"}) thus gives "250-relay.test", "250-PIPELINING" and "250
    // AUTH PLAIN".
    std::string text = "250-relay.test\r\n";
    for (std::size_t i = 0; i < extensions.size(); ++i)
        text += (i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n";
    // With no extensions the first line is also the last and needs the space; with "250-" the
    // client would wait for a line that never comes.
    if (extensions.empty())
        text = "250 relay.test\r\n";
    // Raw, because the text already carries its CR LFs; Reply would add another.
    return {Reply("220 ready"), Expect(Ehlo()), Raw(text)};
}

std::vector<ScriptStep> Then(std::vector<ScriptStep> s, std::initializer_list<ScriptStep> more)
{
    s.insert(s.end(), more);
    return s;
}

// The rest of a send after a successful login.
std::vector<ScriptStep> SendAfterLogin(std::vector<ScriptStep> s)
{
    // The recipient is the default one of SendOnce. Expect takes its lines from buffered input, so
    // the commands match whether they come one by one or in a batch, as they may where PIPELINING
    // is offered.
    return Then(std::move(s), {Expect("MAIL FROM:<" + kFrom + ">"), Reply("250 ok"), Expect("RCPT TO:<a@x.test>"),
                               Reply("250 ok"), Expect("DATA"), Reply("354 go on"), ReadData(),
                               Reply("250 queued"), Expect("QUIT"), Reply("221 bye"), CloseConnection()});
}

// What the secret callback saw. A dumpableWhileFetched still at -1 means that no fetch took place,
// which neither 0 nor 1 could tell.
struct Fetches {
    int count = 0;
    int dumpableWhileFetched = -1;
};

// The callback keeps `f` by reference, so `f` must live as long as a fetch may come. With
// `allowed` empty the component falls back on its own list, which the "not allowed" error further
// down shows as PLAIN LOGIN.
TAuthSettings Login(Fetches& f, std::vector<std::string> allowed = {}, bool plainText = true, bool fetchFails = false)
{
    TAuthSettings s;
    s.User = kUser;
    s.Mechanisms = std::move(allowed);
    // The scripted server speaks no TLS.
    s.AllowPlainText = plainText;
    s.Secret = [&f, fetchFails](TSecret& secret, std::string& error) {
        ++f.count;
        // Read inside the callback, since the flag is expected to be 0 at this moment and back at
        // 1 after the send; a check after the send could not see the change.
        f.dumpableWhileFetched = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        if (fetchFails) {
            // The component is expected to pass this text on, behind "No secret to log in with: ".
            error = "the keyring is locked";
            return false;
        }
        secret.Append(kSecret);
        return true;
    };
    return s;
}

// Every text the component raised, events and errors alike.
std::string EverythingShown(const MailProbe& m)
{
    // The line end after each text keeps two events from joining into a match that neither of them
    // shows.
    std::string all;
    for (const MailEvent& e : m.events)
        all += e.text + "\n";
    return all;
}

void ExpectSecretNowhere(const std::string& text)
{
    // The plain secret and the encoded forms that contain it. The encoded user name is not
    // searched for; that its line is masked too shows in the exact trace lines of the LOGIN case.
    for (const std::string& s : {kSecret, kSecretBase64, kPlainResponse, kBearerResponse})
        EXPECT_EQ(text.find(s), std::string::npos) << "'" << s << "' shown in:\n" << text;
}

} // namespace

TEST(LoginDialogue, TheFirstAllowedMechanismOfferedLogsInAndTheTraceHidesTheCredentials)
{
    struct Case {
        const char* what;
        std::vector<std::string> allowed;
        std::vector<ScriptStep> script;
        std::vector<std::string> shown; // the login's lines in the trace
    };
    // The order of the allowed list decides, not the server's: the first server names LOGIN before
    // PLAIN and must still get PLAIN, the second names PLAIN first and must get LOGIN. A wrong
    // choice fails at the Expect of the AUTH line.
    const Case cases[] = {
        {"PLAIN with its initial response", {},
         SendAfterLogin(Then(Greeted({"PIPELINING", "AUTH LOGIN PLAIN"}),
                             {Expect("AUTH PLAIN " + kPlainResponse), Reply("235 2.7.0 Authentication successful")})),
         {"AUTH PLAIN ****\r\n"}},
        {"LOGIN through two challenges", {"LOGIN", "PLAIN"},
         SendAfterLogin(Then(Greeted({"AUTH PLAIN LOGIN"}),
                             {Expect("AUTH LOGIN"), Reply("334 VXNlcm5hbWU6"), Expect(kUserBase64),
                              Reply("334 UGFzc3dvcmQ6"), Expect(kSecretBase64), Reply("235 2.7.0 ok")})),
         {"AUTH LOGIN\r\n", "****\r\n", "****\r\n"}},
        // A token from a token helper, as the secret.
        {"XOAUTH2 with a bearer token", {"XOAUTH2"},
         SendAfterLogin(Then(Greeted({"AUTH PLAIN XOAUTH2"}),
                             {Expect("AUTH XOAUTH2 " + kBearerResponse), Reply("235 2.7.0 Accepted")})),
         {"AUTH XOAUTH2 ****\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        MailProbe m;
        Fetches f;
        m.Auth = Login(f, c.allowed);
        ASSERT_TRUE(SendOnce(m, server));
        // The text after << is evaluated only when the check fails, so Errors()[0] is not touched
        // while the list is empty.
        EXPECT_TRUE(m.Errors().empty()) << m.Errors()[0].second;
        EXPECT_TRUE(m.MessageAccepted);
        // One fetch per login, also for LOGIN, which answers two challenges.
        EXPECT_EQ(f.count, 1);
        // No core file while the secret is about, and dumpable again after.
        EXPECT_EQ(f.dumpableWhileFetched, 0);
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
        std::vector<std::string> out = m.Infos(skTraceOut);
        // The trace says that the login went without TLS.
        EXPECT_EQ(out[1], "(Logging in without TLS, as the settings allow)");
        // The entries right after the notice must be the masked login lines, in order. For LOGIN,
        // with three of them, these are out[2] to out[4].
        EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.begin() + 2 + c.shown.size()), c.shown);
        ExpectSecretNowhere(EverythingShown(m));
        ExpectSingleDone(m);
    }
}

// The reply code sorts the failures: 5xx counts as refused, 4xx as refused for now, and a
// challenge that cannot be decoded has an error of its own. Each script ends in AwaitClose, which
// takes a QUIT or none but fails if the client stays connected.
TEST(LoginDialogue, AFailedLoginEndsTheSendSayingWhyAndShowsNoSecret)
{
    struct Case {
        const char* what;
        std::vector<ScriptStep> script;
        SkrivoError error;
        std::string text;
    };
    const Case cases[] = {
        {"535", Then(Greeted({"AUTH PLAIN"}), {Expect("AUTH PLAIN " + kPlainResponse),
                                               Reply("535 5.7.8 Authentication credentials invalid"), AwaitClose()}),
         skErrAuthRefused, "Login failed: login refused: 535 5.7.8 Authentication credentials invalid"},
        {"454", Then(Greeted({"AUTH PLAIN"}), {Expect("AUTH PLAIN " + kPlainResponse),
                                               Reply("454 4.7.0 Temporary authentication failure"), AwaitClose()}),
         skErrAuthDeferred, "Login failed: login failed for now: 454 4.7.0 Temporary authentication failure"},
        {"a challenge that is not base64",
         Then(Greeted({"AUTH LOGIN"}), {Expect("AUTH LOGIN"), Reply("334 not*base64!"), AwaitClose()}),
         skErrAuthBadChallenge, "Login failed: the server's login challenge is not valid base64: 334 not*base64!"},
        {"a multi-line reply to AUTH ends at its final line",
         Then(Greeted({"AUTH PLAIN"}), {Expect("AUTH PLAIN " + kPlainResponse), Raw("535-5.7.8 no\r\n535 5.7.8 bye\r\n"),
                                        AwaitClose()}),
         skErrAuthRefused, "Login failed: login refused: 535 5.7.8 bye"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        MailProbe m;
        Fetches f;
        // Both mechanisms are allowed, so the one that each server offers is the one tried.
        m.Auth = Login(f, {"PLAIN", "LOGIN"});
        ASSERT_TRUE(SendOnce(m, server));
        ASSERT_EQ(m.Errors().size(), 1u);
        EXPECT_EQ(m.Errors()[0].first, c.error);
        EXPECT_EQ(m.Errors()[0].second, c.text);
        EXPECT_FALSE(m.MessageAccepted);
        // Received may be read here because SendOnce has already run Finish, which joins the
        // server's thread.
        EXPECT_EQ(server.Received().find("MAIL FROM"), std::string::npos);
        EXPECT_TRUE(server.PeerClosed());
        ExpectSecretNowhere(EverythingShown(m));
        ExpectSingleDone(m);
    }
}

TEST(LoginDialogue, NoCredentialLeavesWhenNoLoginMayBeTried)
{
    struct Case {
        const char* what;
        std::vector<std::string> offered;
        bool plainText;
        bool fetchFails;
        SkrivoError error;
        std::string text;
        // 0 where the login is ruled out before a secret is needed, 1 where the fetch itself
        // fails.
        int fetches;
    };
    const Case cases[] = {
        {"no TLS", {"AUTH PLAIN"}, false, false, skErrAuthUnavailable,
         "No login: will not log in over a connection without TLS", 0},
        {"AUTH not offered", {"PIPELINING"}, true, false, skErrAuthUnavailable,
         "No login: the server offers no login (AUTH)", 0},
        {"only mechanisms that are not allowed", {"AUTH CRAM-MD5"}, true, false, skErrAuthUnavailable,
         "No login: the server offers no login mechanism that is allowed (it offers CRAM-MD5; allowed: PLAIN LOGIN)",
         0},
        {"the secret cannot be fetched", {"AUTH PLAIN"}, true, true, skErrAuthSecret,
         "No secret to log in with: the keyring is locked", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // After the EHLO reply the server only records, so a command sent in error is logged and
        // never answered.
        ScriptedServer server(Then(Greeted(c.offered), {AwaitClose()}));
        MailProbe m;
        Fetches f;
        m.Auth = Login(f, {}, c.plainText, c.fetchFails);
        ASSERT_TRUE(SendOnce(m, server));
        ASSERT_EQ(m.Errors().size(), 1u);
        EXPECT_EQ(m.Errors()[0].first, c.error);
        EXPECT_EQ(m.Errors()[0].second, c.text);
        EXPECT_EQ(f.count, c.fetches);
        // EHLO, then nothing but perhaps QUIT.
        const std::string rest = server.Received().substr(Commands({Ehlo()}).size());
        EXPECT_TRUE(rest.empty() || rest == "QUIT\r\n") << rest;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It also proves that what was cut off to get `rest` was the EHLO line.
        EXPECT_EQ(server.Received().rfind(Commands({Ehlo()}), 0), 0u);
        ExpectSingleDone(m);
    }
}

// The login mechanisms are listed in the reply to EHLO, so falling back to HELO would leave the
// login nothing to go by. The send must end with the EHLO error instead, before the secret is
// asked for.
TEST(LoginDialogue, AServerThatRefusesEhloGetsNoHeloWhenALoginIsWanted)
{
    ScriptedServer server({Reply("220 ready"), Expect(Ehlo()), Reply("500 5.5.2 what?"), AwaitClose()});
    MailProbe m;
    Fetches f;
    // The defaults allow a login without TLS, so the missing TLS cannot be what stops this send.
    m.Auth = Login(f);
    ASSERT_TRUE(SendOnce(m, server));
    ASSERT_EQ(m.Errors().size(), 1u);
    EXPECT_EQ(m.Errors()[0].first, skErrEhloRefused);
    EXPECT_EQ(f.count, 0);
}
