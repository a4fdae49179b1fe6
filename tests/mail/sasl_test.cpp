// SASL responses against the RFCs' own examples, and the strict base64
// that reads the server's challenges.
#include "mail/base64_text.h"
#include "mail/sasl.h"

#include <gtest/gtest.h>

namespace {

// The tests pin the exact bytes of the SASL answers, the choice of a mechanism and the base64
// coder that carries the answers. Decoded turns an answer back into readable text and records a
// failure if it is not valid base64. SaslAnswer is told the step by its caller, counted from 0;
// true means there is an answer to send, even an empty one, and false that the exchange cannot go
// on.
std::string Decoded(const TSecret& s)
{
    std::string out;
    EXPECT_TRUE(DecodeBase64(s.View(), out)) << s.View();
    return out;
}

TEST(Base64Text, EncodesAndDecodesTheRfcVectors)
{
    using namespace std::literals;
    // The lengths cover both paddings and none. The last entry needs the sv suffix: as a plain
    // literal it would end at its zero byte and lose the third byte.
    const std::pair<std::string_view, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00"sv, "//4A"},
    };
    for (const auto& [bytes, encoded] : vectors) {
        TSecret out;
        // The coder appends, so each round starts with a fresh TSecret.
        AppendBase64(bytes, out);
        EXPECT_EQ(out.View(), encoded);
        std::string back;
        ASSERT_TRUE(DecodeBase64(encoded, back)) << encoded;
        EXPECT_EQ(back, std::string(bytes));
    }
}

TEST(Base64Text, RefusesWhatIsNotStrictBase64)
{
    // "Zh==" and "Zm9=" have the right shape but leave bits set that belong to no byte; a lax
    // decoder would read "Zh==" as "f", the same as "Zg==". The last entry uses the URL alphabet.
    for (const char* bad : {"Zg=", "Zg", "Zg==Zg==", "Z===", "====", "Zh==", "Zm9=", "Zm9v!A==", " Zm9v",
                            "Zm9v\r\n", "Zm 9v", "Zm=v", "-_-_"}) {
        // The old content shows that a refusal also empties the output.
        std::string out = "left over";
        EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
        EXPECT_TRUE(out.empty()) << bad;
    }
}

TEST(Sasl, PlainIsTheRfc4616Example)
{
    const TSaslCredentials c{"tim", "tanstaaftanstaaf", "", 0};
    ASSERT_TRUE(SaslHasInitialResponse(TSaslMechanism::Plain));
    // The text decodes to a zero byte, "tim", a zero byte and the password.
    EXPECT_EQ(SaslInitialResponse(TSaslMechanism::Plain, c).View(), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
    // Everything went with AUTH: a challenge after it is cancelled.
    TSecret r;
    EXPECT_FALSE(SaslAnswer(TSaslMechanism::Plain, 0, "", c, r));
}

TEST(Sasl, LoginAnswersUserThenPasswordWhateverThePrompts)
{
    const TSaslCredentials c{"ann@example.org", "s3cret", "", 0};
    EXPECT_FALSE(SaslHasInitialResponse(TSaslMechanism::Login));
    TSecret r;
    ASSERT_TRUE(SaslAnswer(TSaslMechanism::Login, 0, "User Name", c, r));
    EXPECT_EQ(Decoded(r), "ann@example.org");
    ASSERT_TRUE(SaslAnswer(TSaslMechanism::Login, 1, "Password:", c, r));
    EXPECT_EQ(Decoded(r), "s3cret");
    // A third prompt is refused, and the password left in r by the step before must be gone.
    EXPECT_FALSE(SaslAnswer(TSaslMechanism::Login, 2, "Again:", c, r));
    EXPECT_TRUE(r.Empty());
}

TEST(Sasl, BearerTokenMechanisms)
{
    // For these mechanisms the second field is the token, sent as it is. Host and port appear only
    // in the OAUTHBEARER answer.
    const TSaslCredentials c{"user@example.com", "vF9cgp9ukTm0Tke4GwvpMkbGQlbcfiqTRwF06fJb==", "server.example.com",
                             587};
    EXPECT_EQ(Decoded(SaslInitialResponse(TSaslMechanism::OAuthBearer, c)),
              "n,a=user@example.com,\x01host=server.example.com\x01port=587\x01"
              "auth=Bearer vF9cgp9ukTm0Tke4GwvpMkbGQlbcfiqTRwF06fJb==\x01\x01");
    EXPECT_EQ(Decoded(SaslInitialResponse(TSaslMechanism::XOAuth2, c)),
              "user=user@example.com\x01" "auth=Bearer vF9cgp9ukTm0Tke4GwvpMkbGQlbcfiqTRwF06fJb==\x01\x01");

    // The GS2 header escapes "," and "=" of the user name.
    const TSaslCredentials odd{"a,b=c", "t", "", 0};
    // "," becomes "=2C" and "=" becomes "=3D". An empty host and port 0 leave their fields out
    // altogether.
    EXPECT_EQ(Decoded(SaslInitialResponse(TSaslMechanism::OAuthBearer, odd)), "n,a=a=2Cb=3Dc,\x01" "auth=Bearer t\x01\x01");

    // An error challenge gets the answer that lets the server send its failure.
    TSecret r;
    ASSERT_TRUE(SaslAnswer(TSaslMechanism::OAuthBearer, 0, "{\"status\":\"invalid_token\"}", c, r));
    // "AQ==" is the single byte 01.
    EXPECT_EQ(r.View(), "AQ==");
    ASSERT_TRUE(SaslAnswer(TSaslMechanism::XOAuth2, 0, "{\"status\":\"401\"}", c, r));
    EXPECT_TRUE(r.Empty());
    EXPECT_FALSE(SaslAnswer(TSaslMechanism::XOAuth2, 1, "", c, r));
}

TEST(Sasl, ChoosesTheFirstAllowedMechanismTheServerOffers)
{
    struct Case {
        std::vector<std::string> allowed, offered;
        bool found;
        TSaslMechanism chosen;
    };
    // An empty allowed list means the built-in order, PLAIN before LOGIN. Offered names match in
    // either case, as "login" does.
    const Case cases[] = {
        {{}, {"LOGIN", "PLAIN"}, true, TSaslMechanism::Plain},  // ours is the order, not the server's
        {{}, {"login", "CRAM-MD5"}, true, TSaslMechanism::Login},
        {{}, {"XOAUTH2", "CRAM-MD5"}, false, {}},
        {{"XOAUTH2", "PLAIN"}, {"PLAIN", "XOAUTH2"}, true, TSaslMechanism::XOAuth2},
        {{"OAUTHBEARER"}, {"PLAIN", "LOGIN"}, false, {}},
        {{"CRAM-MD5", "LOGIN"}, {"CRAM-MD5", "LOGIN"}, true, TSaslMechanism::Login},  // only what we speak
        {{"PLAIN"}, {}, false, {}},
    };
    for (const Case& c : cases) {
        // No case expects this start value, so a choice that was never written would show.
        TSaslMechanism chosen = TSaslMechanism::OAuthBearer;
        EXPECT_EQ(ChooseSaslMechanism(c.allowed, c.offered, chosen), c.found);
        if (c.found) {
            EXPECT_EQ(SaslName(chosen), std::string(SaslName(c.chosen)));
        }
    }
}

} // namespace
