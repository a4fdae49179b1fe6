// The AUTH exchange against scripted replies: what goes out, what the trace
// shows instead, and how each kind of reply ends it.
#include "mail/auth_exchange.h"
#include "mail/base64_text.h"

#include <gtest/gtest.h>

namespace {

// Drives a TAuthExchange by hand, with no socket: Begin gets the settings, the mechanisms the
// server offers, whether the connection is encrypted, the host and the port, and Reply then gets
// the server's lines one at a time. The exchange keeps its state between calls, so the order of
// the Reply calls is the script. After a step the tests read the outcome, Line for what goes out,
// Shown for what the trace may print, and Error or Note. The counter here is raised by the secret
// callback, which shows whether a credential was fetched at all.
struct Fetches {
    int count = 0;
};

// The callback keeps a reference to the counter, so the counter must outlive the settings and
// whatever copies them. With no mechanisms given the exchange falls back on its own list, PLAIN
// then LOGIN, as the error texts further down spell out.
TAuthSettings Settings(Fetches& fetches, std::vector<std::string> mechanisms = {}, bool plain = false)
{
    TAuthSettings s;
    s.User = "ann";
    s.Mechanisms = std::move(mechanisms);
    s.AllowPlainText = plain;
    s.Secret = [&fetches](TSecret& secret, std::string&) {
        ++fetches.count;
        secret.Append("hunter2");
        return true;
    };
    return s;
}

// AppendBase64 writes into a TSecret, so the result is copied into a string before that local goes
// away. The string_view parameter carries its length, which lets text with NUL bytes through.
std::string B64(std::string_view text)
{
    TSecret s;
    AppendBase64(text, s);
    return std::string(s.View());
}

TEST(AuthExchange, PlainGoesInOneLineAndIsShownAsAPlaceholder)
{
    Fetches f;
    TAuthExchange x;
    // The server names LOGIN first, yet PLAIN is taken: the order of the client's list decides,
    // not the order of the offer.
    ASSERT_EQ(x.Begin(Settings(f), {"LOGIN", "PLAIN"}, true, "h", 587), TAuthOutcome::Send);
    // The explicit length is needed because the text starts with a NUL, at which a plain literal
    // would end. It counts 1 + 3 for the user and 1 + 7 for the password, 12 in all.
    EXPECT_EQ(x.Line(), "AUTH PLAIN " + B64(std::string("\0ann\0hunter2", 12)));
    EXPECT_EQ(x.Shown(), "AUTH PLAIN ****");
    EXPECT_TRUE(x.Note().empty());
    EXPECT_EQ(f.count, 1);
    EXPECT_EQ(x.Reply("235 2.7.0 Authentication successful"), TAuthOutcome::LoggedIn);
    // Once logged in, the line that held the credential is empty again.
    EXPECT_TRUE(x.Line().empty());
}

TEST(AuthExchange, LoginAnswersEachChallenge)
{
    Fetches f;
    TAuthExchange x;
    // The settings allow LOGIN alone, so PLAIN is passed over although the server offers it first.
    ASSERT_EQ(x.Begin(Settings(f, {"LOGIN"}), {"PLAIN", "LOGIN"}, true, "h", 587), TAuthOutcome::Send);
    EXPECT_EQ(x.Line(), "AUTH LOGIN");
    EXPECT_EQ(x.Shown(), "AUTH LOGIN");
    // The first challenge is answered with the user, the second with the secret. Both are masked
    // in the trace, the user name too.
    ASSERT_EQ(x.Reply("334 VXNlcm5hbWU6"), TAuthOutcome::Send);
    EXPECT_EQ(x.Line(), B64("ann"));
    EXPECT_EQ(x.Shown(), "****");
    ASSERT_EQ(x.Reply("334 UGFzc3dvcmQ6"), TAuthOutcome::Send);
    EXPECT_EQ(x.Line(), B64("hunter2"));
    EXPECT_EQ(x.Shown(), "****");
    // A third challenge is more than LOGIN has: cancelled.
    ASSERT_EQ(x.Reply("334 "), TAuthOutcome::Send);
    EXPECT_EQ(x.Line(), "*");
    // The server's answer to the cancel ends the exchange as a refusal, with its reply line kept
    // in the error text.
    EXPECT_EQ(x.Reply("501 5.7.0 Authentication cancelled"), TAuthOutcome::Refused);
    EXPECT_EQ(x.Error(), "login refused: 501 5.7.0 Authentication cancelled");
}

TEST(AuthExchange, RepliesThatEndIt)
{
    struct Case {
        std::vector<std::string> replies;
        TAuthOutcome outcome;
        const char* error;
    };
    // The reply code picks the ending: 535 is final, 454 and 421 are temporary and may be tried
    // again later, and a code with no place here, such as 250 or 354, is a protocol error. In the
    // row with two replies the first challenge is answered normally; the second has 11 characters,
    // which is no multiple of four, so its base64 is rejected.
    const Case cases[] = {
        {{"535 5.7.8 Authentication credentials invalid"}, TAuthOutcome::Refused,
         "login refused: 535 5.7.8 Authentication credentials invalid"},
        {{"454 4.7.0 Temporary authentication failure"}, TAuthOutcome::Deferred,
         "login failed for now: 454 4.7.0 Temporary authentication failure"},
        {{"421 4.3.2 Shutting down"}, TAuthOutcome::Deferred, "login failed for now: 421 4.3.2 Shutting down"},
        {{"334 not*base64"}, TAuthOutcome::Broken, "the server's login challenge is not valid base64: 334 not*base64"},
        {{"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ"}, TAuthOutcome::Broken,
         "the server's login challenge is not valid base64: 334 UGFzc3dvcmQ"},
        {{"250 OK"}, TAuthOutcome::Broken, "Unexpected response: 250 OK"},
        {{"354 go ahead"}, TAuthOutcome::Broken, "Unexpected response: 354 go ahead"},
    };
    for (const Case& c : cases) {
        Fetches f;
        TAuthExchange x;
        ASSERT_EQ(x.Begin(Settings(f, {"LOGIN"}), {"LOGIN"}, true, "h", 587), TAuthOutcome::Send);
        // Only the outcome of the last reply is compared, so earlier replies of a row merely bring
        // the exchange to the point under test.
        TAuthOutcome last = TAuthOutcome::Send;
        for (const std::string& r : c.replies)
            last = x.Reply(r);
        EXPECT_EQ(last, c.outcome) << c.error;
        EXPECT_EQ(x.Error(), c.error);
        EXPECT_TRUE(x.Line().empty());
    }
}

TEST(AuthExchange, RefusedBeforeAnyCredentialIsFetched)
{
    struct Case {
        std::vector<std::string> allowed, offered;
        bool encrypted, allowPlain;
        const char* error;
    };
    // The rows fail for different reasons: no encryption and no leave to go without it, no AUTH
    // offered at all, and twice an offer that shares nothing with the allowed list, once the
    // default list and once one from the settings.
    const Case cases[] = {
        {{}, {"PLAIN"}, false, false, "will not log in over a connection without TLS"},
        {{}, {}, true, false, "the server offers no login (AUTH)"},
        {{}, {"CRAM-MD5", "XOAUTH2"}, true, false,
         "the server offers no login mechanism that is allowed (it offers CRAM-MD5 XOAUTH2; allowed: PLAIN LOGIN)"},
        {{"XOAUTH2"}, {"PLAIN"}, true, false,
         "the server offers no login mechanism that is allowed (it offers PLAIN; allowed: XOAUTH2)"},
    };
    for (const Case& c : cases) {
        Fetches f;
        TAuthExchange x;
        EXPECT_EQ(x.Begin(Settings(f, c.allowed, c.allowPlain), c.offered, c.encrypted, "h", 25), TAuthOutcome::Unavailable);
        EXPECT_EQ(x.Error(), c.error);
        // A count of zero proves that these checks come before the callback, so a login that
        // cannot happen never asks for the password.
        EXPECT_EQ(f.count, 0) << c.error;
        EXPECT_TRUE(x.Line().empty());
    }
}

TEST(AuthExchange, PlainTextOnlyWhenAllowedAndSaidSo)
{
    Fetches f;
    TAuthExchange x;
    // This is the unencrypted case of the table above with the permission switched on: the login
    // proceeds, but leaves a note for the user.
    ASSERT_EQ(x.Begin(Settings(f, {}, true), {"PLAIN"}, false, "h", 25), TAuthOutcome::Send);
    EXPECT_EQ(x.Note(), "Logging in without TLS, as the settings allow");
    EXPECT_EQ(x.Shown(), "AUTH PLAIN ****");
}

TEST(AuthExchange, AFailedFetchEndsItWithItsText)
{
    TAuthSettings s;
    s.User = "ann";
    s.Secret = [](TSecret&, std::string& error) {
        error = "accounts.conf: line 4 (secret-command of account \"relay\"): the command ended with exit status 1";
        return false;
    };
    TAuthExchange x;
    // For PLAIN the secret is part of the first line, so a failed fetch already shows in the
    // result of Begin.
    EXPECT_EQ(x.Begin(s, {"PLAIN"}, true, "h", 587), TAuthOutcome::NoSecret);
    EXPECT_NE(x.Error().find("exit status 1"), std::string::npos);
}

TEST(AuthExchange, BearerTokens)
{
    TAuthSettings s;
    s.User = "ann@example.org";
    // The server offers these two in the opposite order; the first one in this list wins.
    s.Mechanisms = {"OAUTHBEARER", "XOAUTH2"};
    std::string token(1200, 't');  // a long token: its response waits for the empty challenge
    // The token is captured by reference, so the assignment further down changes what the next
    // Begin fetches.
    s.Secret = [&](TSecret& secret, std::string&) {
        secret.Append(token);
        return true;
    };
    TAuthExchange x;
    ASSERT_EQ(x.Begin(s, {"XOAUTH2", "OAUTHBEARER"}, true, "smtp.example.org", 587), TAuthOutcome::Send);
    // The token alone makes 1600 base64 characters, too long to go with the command, so only the
    // mechanism is named at first.
    EXPECT_EQ(x.Line(), "AUTH OAUTHBEARER");
    EXPECT_EQ(x.Shown(), "AUTH OAUTHBEARER");
    ASSERT_EQ(x.Reply("334 "), TAuthOutcome::Send);
    std::string sent;
    ASSERT_TRUE(DecodeBase64(x.Line(), sent));
    // The literal is broken before "auth=" because a hex escape takes in each hex digit that
    // follows, and the "a" would become part of it.
    EXPECT_EQ(sent, "n,a=ann@example.org,\x01host=smtp.example.org\x01port=587\x01"
                    "auth=Bearer " + token + "\x01\x01");
    EXPECT_EQ(x.Shown(), "****");
    // The server's error comes as a challenge; the answer lets it send its failure.
    ASSERT_EQ(x.Reply("334 " + B64("{\"status\":\"invalid_token\"}")), TAuthOutcome::Send);
    EXPECT_EQ(x.Line(), "AQ==");
    EXPECT_EQ(x.Reply("535 5.7.8 invalid token"), TAuthOutcome::Refused);

    token = "short";
    // The same exchange is begun again after a refusal, so Begin must drop the old state.
    // OAUTHBEARER is not offered now, which leaves XOAUTH2, and the short token fits on the
    // command line.
    ASSERT_EQ(x.Begin(s, {"XOAUTH2"}, true, "smtp.example.org", 587), TAuthOutcome::Send);
    EXPECT_EQ(x.Line(), "AUTH XOAUTH2 " + B64("user=ann@example.org\x01" "auth=Bearer short\x01\x01"));
    EXPECT_EQ(x.Shown(), "AUTH XOAUTH2 ****");
}

} // namespace
