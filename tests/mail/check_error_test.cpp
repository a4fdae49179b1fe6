// Socket errors become one error event, an abort and a stop.
#include "mail_fixture.h"

#include "mail/codes.h"

namespace {

// Sets LastError on a TestMail directly, so no real socket has to fail, and calls CheckError. A
// true result tells the caller to stop; a fresh error also raises OnMailError once and sets
// Aborted, which silences later checks. Each row pairs a socket error number with the code and
// text the event must carry.
struct ErrorCase {
    std::uint16_t socketError;
    SkrivoError code;
    std::string text;
};

class CheckErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CheckErrorTable, RaisesItsCodeAndTextThenAborts)
{
    const auto& c = GetParam();
    TestMail mail;
    // Events are collected rather than just noted, so that a second one would show up in the size.
    std::vector<std::pair<SkrivoError, std::string>> errors;
    mail.OnMailError = [&](TObject* sender, SkrivoError e, const std::string& t) {
        EXPECT_EQ(sender, &mail);
        errors.emplace_back(e, t);
    };
    mail.LastError = c.socketError;
    EXPECT_TRUE(mail.CheckError());
    // This has to be an ASSERT: the next lines index the first element, which does not exist if no
    // event came.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, c.code);
    EXPECT_EQ(errors[0].second, c.text);
    EXPECT_TRUE(mail.Aborted);
    // Once aborted, a further check stops the caller without a second event.
    EXPECT_TRUE(mail.CheckError());
    EXPECT_EQ(errors.size(), 1u);
}

// Several numbers may share one code, as 11001 and 11004 do for address resolution and 10038 and
// 10058 for the internal error. A number without a mapping still raises an event, as skErrUnknown,
// so an unfamiliar error stops the send too.
INSTANTIATE_TEST_SUITE_P(
    SocketErrors, CheckErrorTable,
    ::testing::Values(ErrorCase{10060, skErrTimeout, "timeout"}, ErrorCase{10039, skErrUnknown, "Unknown Error"},
                      ErrorCase{11004, skErrAddressResolution, "Address resolution error"},
                      ErrorCase{11001, skErrAddressResolution, "Address resolution error"},
                      ErrorCase{10093, skErrWinsockNotInitialized, "Winsock not initialized"},
                      ErrorCase{10050, skErrNetworkDown, "Network down"},
                      ErrorCase{10013, skErrInvalidAddress, "Invalid address specified"},
                      ErrorCase{10038, skErrInternal, "Unexpected internal error in component"},
                      ErrorCase{10058, skErrInternal, "Unexpected internal error in component"},
                      ErrorCase{10055, skErrGeneralWinsock, "General Winsock Error"},
                      ErrorCase{10053, skErrConnectionAborted, "Connection aborted due to timeout or other failure"},
                      ErrorCase{10054, skErrConnectionReset, "Connection reset by remote side"},
                      ErrorCase{10024, skErrOutOfSockets, "Out of sockets"},
                      ErrorCase{10051, skErrNetworkUnreachable, "Network unreachable"},
                      ErrorCase{10049, skErrAddressNotAvailable, "Address not available"},
                      ErrorCase{10061, skErrConnectionRefused, "Connection Refused"},
                      ErrorCase{10065, skErrHostUnreachable, "Host Unreachable"},
                      // Near neighbours of mapped numbers are not mapped.
                      ErrorCase{10059, skErrUnknown, "Unknown Error"}, ErrorCase{11005, skErrUnknown, "Unknown Error"},
                      ErrorCase{1, skErrUnknown, "Unknown Error"}));

TEST(CheckError, NoErrorRaisesNothing)
{
    TestMail mail;
    int errors = 0;
    mail.OnMailError = [&](TObject*, SkrivoError, const std::string&) { ++errors; };
    // Zero stands for no error: the caller may go on, and the component is not marked as aborted.
    mail.LastError = 0;
    EXPECT_FALSE(mail.CheckError());
    EXPECT_FALSE(mail.Aborted);
    EXPECT_EQ(errors, 0);
}

TEST(CheckError, AbortedStopsWithoutEventWhateverTheError)
{
    TestMail mail;
    int errors = 0;
    mail.OnMailError = [&](TObject*, SkrivoError, const std::string&) { ++errors; };
    mail.Aborted = true;
    // 10060 would raise the timeout event on a fresh component, as the table shows. With Aborted
    // already set the result is still true but the handler stays silent, so the abort is looked at
    // before the error number.
    mail.LastError = 10060;
    EXPECT_TRUE(mail.CheckError());
    EXPECT_EQ(errors, 0);
}

} // namespace
