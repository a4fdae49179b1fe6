// The program as a user and a client meet it: started by hand, by its
// switches, and by a private session bus for gdbus and python3-dbus clients,
// sending to a real aiosmtpd.
#include "app/registration.h"
#include "private_bus.h"
#include "readers.h"
#include "pump.h"
#include "signal_recorder.h"
#include "smtp_fixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Expected(const std::string& program)
{
    // The path goes in unquoted, which suits a plain path only. The line break at the end makes
    // sure that nothing follows the switch.
    return "Exec=" + program + " -Embedding\n";
}

std::string Program()
{
    // Links are resolved so that the text can equal the path the program writes about itself.
    return fs::weakly_canonical(SkrivoProgram()).string();
}

// No display, no bus, no platform: what the register switches must not need.
struct Headless {
    ScopedEnv display{"DISPLAY", std::nullopt};
    ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv platform{"QT_QPA_PLATFORM", std::nullopt};
    // Set to a path that does not exist instead of being removed: without the variable, a D-Bus
    // library may look for the user's bus in other places.
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
};

TEST(ProgramTest, RegisterSwitchesWriteAndRemoveTheServiceFileWithoutAWindow)
{
    TempDir dir;
    Headless headless;
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    const std::string file = dir.File("dbus-1/services/SkrivOLE.SendMsg.service");
    // The switch is taken with a dash or a slash and in any mix of case, so each spelling is
    // tried.
    for (const char* sw : {"-REGSERVER", "/regserver", "-RegServer"}) {
        // Removed before each round, so that every spelling has to write the file itself. On the
        // first round there is nothing to remove, which is no error.
        fs::remove(file);
        ChildResult r = RunProgram({SkrivoProgram(), sw}, {}, 20s);
        EXPECT_EQ(r.exitCode, 0) << sw << ": " << r.err;
        EXPECT_NE(ReadWholeFile(file).find(Expected(Program())), std::string::npos) << sw;
    }
    // The loop has left a file behind, so its absence afterwards is the work of this switch.
    ChildResult r = RunProgram({SkrivoProgram(), "/UnRegServer"}, {}, 20s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(file));
}

TEST(ProgramTest, HelpAndVersionPrintAndEndWithoutRegistering)
{
    TempDir dir;
    Headless headless;
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    const std::string file = dir.File("dbus-1/services/SkrivOLE.SendMsg.service");
    // A switch and a piece of the text it must print on standard output.
    struct Case {
        const char* arg;
        const char* says;
    };
    for (const Case& c : {Case{"--help", "-RegServer"}, Case{"-h", "Usage: skrivo"},
                          Case{"--version", "skrivo 1."}}) {
        ChildResult r = RunProgram({SkrivoProgram(), c.arg}, {}, 20s);
        EXPECT_EQ(r.exitCode, 0) << c.arg << ": " << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.arg << ": " << r.out;
        EXPECT_EQ(r.err, "") << c.arg;
        // A standalone start writes the service file, so a file here would mean that the switch
        // was taken for an ordinary start.
        EXPECT_FALSE(fs::exists(file)) << c.arg << " registered";
    }
    // Any other switch keeps its standalone meaning.
    ChildResult r = RunProgram({SkrivoProgram(), "--helpme"}, {}, 20s);
    // "--helpme" only begins like a known switch. The program therefore goes the standalone way:
    // it registers, finds no display and ends with 1, which is why the file exists although the
    // run failed.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no display available"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(file));
}

TEST(ProgramTest, WithoutADisplayTheStandaloneProgramSaysSoAndEnds)
{
    TempDir dir;
    Headless headless;
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    // Started with no switch at all, so it goes on to the point where a window would be needed.
    ChildResult r = RunProgram({SkrivoProgram()}, {}, 20s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no display available"), std::string::npos) << r.err;
    // A display that cannot be opened is no display either.
    ScopedEnv display("DISPLAY", ":1797");
    // The new DISPLAY lies over the one that headless removed and, being declared later, is undone
    // first. The result must be the same as with no display.
    r = RunProgram({SkrivoProgram()}, {}, 20s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no display available"), std::string::npos) << r.err;
}

TEST(ProgramTest, AStandaloneStartRewritesTheRegistrationAndStays)
{
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // The standalone program has to stay up even though no bus can be reached.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const std::string file = dir.File("dbus-1/services/SkrivOLE.SendMsg.service");
    fs::create_directories(dir.File("dbus-1/services"));
    // A registration that names a place where the program no longer is. The start must replace its
    // Exec line.
    WriteWholeFile(file, "[D-BUS Service]\nName=SkrivOLE.SendMsg\nExec=/old/place/skrivo -Embedding\n");

    Child skrivo({SkrivoProgram()});
    // The program runs on beside the test, so the file is polled until the new Exec line appears
    // or 20 seconds have passed.
    bool rewritten = PumpUntil([&] { return ReadWholeFile(file).find(Expected(Program())) != std::string::npos; },
                               20s);
    EXPECT_TRUE(rewritten) << ReadWholeFile(file);
    // Time for a program that would end right after registering to do so, before the check that it
    // still runs.
    PumpFor(300ms);
    EXPECT_TRUE(skrivo.Running()) << "the main window ends the program only when closed";
    skrivo.Stop();
}

// Each test gets a fresh bus and a fresh mail server. The bus is a member and so exists before
// SetUp runs: its XDG_DATA_HOME is already in force when the program registers, and the service
// file lands where this bus looks for it.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If registering fails, the test body is skipped, since the bus would have nothing to
        // start.
        ChildResult r = RunProgram({SkrivoProgram(), "-RegServer"}, {}, 20s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(fs::exists(bus_.ServiceFile()));
    }
    // Runs before the bus is taken down. A test that first waits until no skrivo is left also
    // covers reports written while the program exits.
    void TearDown() override { EXPECT_EQ(bus_.SanitizerReports(), ""); }

    // The first argument picks the part that client.py plays, and the others belong to it.
    ChildResult RunClient(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 60s)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", ClientScript()};
        argv.insert(argv.end(), args.begin(), args.end());
        Child client(argv);
        return WaitPumping(client, timeout);
    }

    // Declared before the server, so the server starts with the bus's environment in place and is
    // gone before the bus is.
    PrivateBus bus_;
    SmtpServer smtp_;
};

TEST_F(BusTest, AGdbusCallStartsTheProgramWhichSendsRepliesAndEnds)
{
    // Connected before the call, so that a signal sent to everybody would reach it.
    QDBusConnection observer = bus_.Connect(QStringLiteral("observer"));
    ASSERT_TRUE(observer.isConnected());
    SignalRecorder recorder(observer);
    PumpFor(50ms);
    // Nothing may run yet, or the call below would not show that the bus starts the program.
    ASSERT_TRUE(bus_.SkrivoProcesses().empty());

    auto start = std::chrono::steady_clock::now();
    // The arguments follow the method's order. In gdbus notation the angle brackets make the array
    // a variant, and the inner quotes keep the port a text. The last line is 1, so the lines at 0
    // and 1 are sent and the third is not.
    Child gdbus({"/usr/bin/gdbus", "call", "--session", "--dest", "SkrivOLE.SendMsg", "--object-path",
                 "/SkrivOLE/SendMsg", "--timeout", "120", "--method", "SkrivOLE.SendMsg.SendAMsg",
                 "sender@skrivo.test", "Sender Name", "Ann Example", "ann@skrivo.test", "Started by the bus",
                 "<['first line', 'second line', 'not sent']>", "1", "'" + smtp_.portText() + "'",
                 "127.0.0.1"});
    ChildResult r = WaitPumping(gdbus, 60s);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The reply came once the message was through.
    const int messagesAtReply = smtp_.MessageCount();
    std::printf("gdbus call of SendAMsg with nothing running: reply after %lld ms\n",
                static_cast<long long>(elapsed.count()));

    ASSERT_EQ(r.exitCode, 0) << r.err;
    // This is how gdbus prints a reply without values.
    EXPECT_EQ(r.out, "()\n");
    // The count was taken as soon as the client ended, so 1 means that the reply did not come
    // ahead of the message.
    EXPECT_EQ(messagesAtReply, 1);
    QJsonObject m = smtp_.Message(1);
    EXPECT_EQ(m["mail_from"].toString(), "sender@skrivo.test");
    EXPECT_EQ(m["rcpt_tos"].toArray().first().toString(), "ann@skrivo.test");
    // The blank line ends the headers, so the match also shows that the body begins with the first
    // line.
    EXPECT_NE(smtp_.Raw(1).find("\r\n\r\nfirst line\r\nsecond line\r\n"), std::string::npos) << smtp_.Raw(1);
    EXPECT_EQ(smtp_.Raw(1).find("not sent"), std::string::npos);

    // SendFinished went to the caller alone: a round trip through the bus
    // brings anything sent to the observer before it.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    EXPECT_EQ(observer.call(ping).type(), QDBusMessage::ReplyMessage);
    PumpFor(100ms);
    EXPECT_TRUE(recorder.seen.empty()) << "another connection heard the outcome";
    // The client's connection to the bus closed when gdbus ended, and the program has to notice
    // that by itself.
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(10s)) << "the program ends once its client has gone";
    // Drops the connection that Qt holds under this name.
    QDBusConnection::disconnectFromBus(QStringLiteral("observer"));
}

// A gdbus call of SendAMsg with the subject `subject`.
std::vector<std::string> GdbusSend(const std::string& port, const std::string& subject)
{
    // The subject is also the only line of the text, and the last line is 0 to match. A message
    // can thus be traced to its call by its subject.
    return {"/usr/bin/gdbus", "call", "--session", "--dest", "SkrivOLE.SendMsg", "--object-path",
            "/SkrivOLE/SendMsg", "--timeout", "240", "--method", "SkrivOLE.SendMsg.SendAMsg", "a@skrivo.test",
            "A", "B", "b@skrivo.test", subject, "<['" + subject + "']>", "0", "'" + port + "'", "127.0.0.1"};
}

TEST_F(BusTest, ScriptsCallingAtOnceAreAllServed)
{
    // Messages counted over all rounds. The server is never reset, so both the subjects and the
    // expected counts build on it.
    int sent = 0;
    // gdbus clients, then python3-dbus ones calling the name as the README shows.
    for (auto [clients, python] : {std::pair{5, false}, std::pair{20, false}, std::pair{5, true}}) {
        SCOPED_TRACE(std::to_string(clients) + (python ? " python" : " gdbus"));
        std::vector<std::unique_ptr<Child>> calls;
        for (int i = 0; i < clients; ++i) {
            // Numbers go on from round to round: the first uses 0 to 4, the second starts at 5.
            const std::string subject = "at once " + std::to_string(sent + i);
            // Every client is started before the first is waited for, so that the calls really
            // overlap.
            calls.push_back(std::make_unique<Child>(
                python ? std::vector<std::string>{"/usr/bin/python3", ClientScript(), "call-name", smtp_.portText(),
                                                  subject}
                       : GdbusSend(smtp_.portText(), subject)));
        }
        for (auto& call : calls) {
            ChildResult r = WaitPumping(*call, 240s);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            if (python)
                EXPECT_TRUE(Outcome(JsonLines(r.out), "call-name")["ok"].toBool()) << r.out;
            else
                EXPECT_EQ(r.out, "()\n");
        }
        // Raised before the checks below, which count this round in.
        sent += clients;
        ASSERT_EQ(smtp_.MessageCount(), sent);
        std::set<std::string> subjects;
        // Messages are numbered from 1. After the second round sent is 25 and clients is 20, so
        // this reads messages 6 to 25, those of the round just ended.
        for (int n = sent - clients + 1; n <= sent; ++n)
            subjects.insert(smtp_.Message(n)["subject"].toString().trimmed().toStdString());
        // The set drops repeats, so a subject that came twice, in place of another, would make it
        // too small.
        EXPECT_EQ(subjects.size(), static_cast<std::size_t>(clients)) << "every call sent its own message";
        // The next round has to begin with no process left from this one.
        EXPECT_TRUE(bus_.WaitUntilNoSkrivo(30s));
    }
}

TEST_F(BusTest, ABurstOfSequentialCallsLeavesNoProcessBehind)
{
    constexpr int kCalls = 50;
    for (int i = 0; i < kCalls; ++i) {
        // Each call ends before the next one starts. A new client may therefore arrive while the
        // process of the one before is still on its way out.
        Child call(GdbusSend(smtp_.portText(), "burst " + std::to_string(i)));
        ChildResult r = WaitPumping(call, 60s);
        ASSERT_EQ(r.exitCode, 0) << i << ": " << r.err;
    }
    EXPECT_EQ(smtp_.MessageCount(), kCalls);
    // Waits for all processes together, and on failure tells how many were still there.
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(30s)) << bus_.SkrivoProcesses().size() << " left";
}

TEST_F(BusTest, PythonArgumentsAreConvertedOrRefusedWithTheRightError)
{
    // The client makes all its calls in one run and prints one JSON line for each. The lines are
    // looked up by name below, so one refusal does not hide the others.
    ChildResult r = RunClient({"conversions", smtp_.portText()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<QJsonObject> lines = JsonLines(r.out);

    for (const char* ok : {"integer-port", "no-text", "two-of-three"})
        EXPECT_TRUE(Outcome(lines, ok)["ok"].toBool()) << ok << ": " << r.out;
    struct Refusal {
        const char* call;
        const char* error;
        const char* message;  // the whole text, or a prefix ending in ':'
    };
    // The first rows reach the method and fail there, as Exception. A wrong count or an argument
    // of the wrong type is refused with an error name of its own, and a method that does not exist
    // gets the bus's standard one.
    const Refusal refusals[] = {
        {"beyond", "SkrivOLE.SendMsg.Error.Exception", "Variant array index out of bounds"},
        {"not-array", "SkrivOLE.SendMsg.Error.Exception", "Variant is not an array"},
        {"two-dimensions", "SkrivOLE.SendMsg.Error.Exception", "Variant array index out of bounds"},
        {"element-struct", "SkrivOLE.SendMsg.Error.Exception", "Invalid variant type conversion"},
        {"letters-port", "SkrivOLE.SendMsg.Error.Exception", "'abc' is not a valid integer value"},
        {"count", "SkrivOLE.SendMsg.Error.BadParamCount",
         "Invalid number of parameters: SendAMsg takes 9, the call has 8"},
        {"struct-text", "SkrivOLE.SendMsg.Error.TypeMismatch",
         "Type mismatch in parameter 5 (Subject): a value of type (si) cannot become text"},
        {"lastline-letters", "SkrivOLE.SendMsg.Error.TypeMismatch",
         "Type mismatch in parameter 7 (LastLine): a value of type s cannot become a 32-bit integer"},
        {"unknown", "org.freedesktop.DBus.Error.UnknownMethod", ""},
    };
    for (const Refusal& f : refusals) {
        QJsonObject o = Outcome(lines, f.call);
        EXPECT_EQ(o["error"].toString().toStdString(), f.error) << f.call;
        // The row for the unknown method has an empty message: only the error name is compared
        // there, as the wording is not the program's to promise.
        if (*f.message) {
            EXPECT_EQ(o["message"].toString().toStdString(), f.message) << f.call;
        }
    }

    // Only the three accepted calls reached the server, in order.
    ASSERT_EQ(smtp_.MessageCount(), 3);
    EXPECT_NE(smtp_.Raw(1).find("\r\n\r\none\r\n2\r\nthree\r\n"), std::string::npos) << smtp_.Raw(1);
    EXPECT_EQ(smtp_.Message(1)["subject"].toString().trimmed(), "mixed");
    EXPECT_EQ(smtp_.Message(2)["subject"].toString().trimmed(), "empty");
    // The second message was accepted without text, so the lines handed over with it must not
    // appear.
    EXPECT_EQ(smtp_.Raw(2).find("ignored"), std::string::npos);
    EXPECT_NE(smtp_.Raw(3).find("\r\n\r\none\r\n2\r\n"), std::string::npos);
    // The third call asked for two of its three lines.
    EXPECT_EQ(smtp_.Raw(3).find("three"), std::string::npos);
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(10s));
}

TEST_F(BusTest, NumbersAreCoercedAsThePlatformDoesAndRefusalsSayWhatIsWrong)
{
    // Another part of the same client: numbers given in unusual forms, and server names that are
    // too long.
    ChildResult r = RunClient({"coercions", smtp_.portText()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<QJsonObject> lines = JsonLines(r.out);
    for (const char* ok : {"blank-port", "true-lastline", "real-lastline"})
        EXPECT_TRUE(Outcome(lines, ok)["ok"].toBool()) << ok << ": " << r.out;
    // Has to hold before the messages are read by number below.
    ASSERT_EQ(smtp_.MessageCount(), 3);
    EXPECT_NE(smtp_.Raw(1).find("\r\n\r\none\r\ntwo\r\nthree\r\n"), std::string::npos) << smtp_.Raw(1);
    // True is -1: no text. 1.5 rounds to 2: three lines.
    EXPECT_EQ(smtp_.Raw(2).find("one"), std::string::npos) << smtp_.Raw(2);
    // The last line is included, so index 2 brings all three lines.
    EXPECT_NE(smtp_.Raw(3).find("\r\n\r\none\r\ntwo\r\nthree\r\n"), std::string::npos) << smtp_.Raw(3);

    struct Refusal {
        const char* call;
        const char* error;
        const char* message;
    };
    // The limit holds for the call that sends and for the one that opens a window.
    const Refusal refusals[] = {
        {"long-server", "SkrivOLE.SendMsg.Error.Exception", "The server name is longer than 255 characters"},
        {"long-server-newmsg", "SkrivOLE.SendMsg.Error.Exception", "The server name is longer than 255 characters"},
    };
    for (const Refusal& f : refusals) {
        QJsonObject o = Outcome(lines, f.call);
        EXPECT_EQ(o["error"].toString().toStdString(), f.error) << f.call;
        EXPECT_EQ(o["message"].toString(), QString::fromUtf8(f.message)) << f.call;
    }
    // Still 3: the refused calls sent nothing.
    EXPECT_EQ(smtp_.MessageCount(), 3);
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(10s));
}

TEST_F(BusTest, EachMessageGoesInLatin1WhenItFitsElseInUtf8)
{
    ChildResult r = RunClient({"charsets", smtp_.portText()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<QJsonObject> lines = JsonLines(r.out);
    for (const char* ok : {"greek", "latin1"})
        EXPECT_TRUE(Outcome(lines, ok)["ok"].toBool()) << ok << ": " << r.out;
    // Two, although the client made three calls: the one with the bad address is looked at further
    // down.
    ASSERT_EQ(smtp_.MessageCount(), 2);

    // Greek and a euro sign: UTF-8 throughout.
    EXPECT_TRUE(ReadersSee(smtp_.Raw(1), {{"\u03a3\u03c9\u03ba\u03c1\u03ac\u03c4\u03b7\u03c2", "sender@skrivo.test"},
                                          {{"\u03a0\u03bb\u03ac\u03c4\u03c9\u03bd",
                                            "rcpt@skrivo.test"}},
                                          "\u03a4\u03b9\u03bc\u03ae: 5 \u20ac",
                                          "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1,\r\n"
                                          "\u03b7 \u03c4\u03b9\u03bc\u03ae \u03b5\u03af\u03bd\u03b1\u03b9 5 \u20ac.\r\n",
                                          "utf-8"}));
    // The other charset may not turn up anywhere, neither in the headers nor in the body. One
    // charset holds for the whole message.
    EXPECT_EQ(smtp_.Raw(1).find("ISO-8859-1"), std::string::npos) << smtp_.Raw(1);

    // Latin-1 only: its bytes, labelled as always.
    EXPECT_TRUE(ReadersSee(smtp_.Raw(2), {{"J\u00f6rg", "sender@skrivo.test"},
                                          {{"Zo\u00eb", "rcpt@skrivo.test"}},
                                          "Gr\u00fc\u00dfe",
                                          "Sch\xF6ne Gr\xFC\xDF" "e\r\naus K\xF6ln\r\n",
                                          "iso-8859-1"}));
    // The subject is sent as an encoded word, which names its charset between "=?" and the next
    // question mark.
    EXPECT_NE(smtp_.Raw(2).find("\r\nSubject: =?ISO-8859-1?"), std::string::npos) << smtp_.Raw(2);
    EXPECT_EQ(smtp_.Raw(2).find("UTF-8"), std::string::npos) << smtp_.Raw(2);

    // An address stays ASCII, and the call says why it is refused.
    QJsonObject o = Outcome(lines, "address");
    EXPECT_EQ(o["error"].toString(), "SkrivOLE.SendMsg.Error.Exception");
    // The message names the parameter and shows the offending character itself, so the caller need
    // not search for it.
    EXPECT_EQ(o["message"].toString(),
              QString::fromUtf8("ToAddress holds a character that an address cannot hold: '\u00eb' (addresses are ASCII)"));
    EXPECT_EQ(smtp_.MessageCount(), 2);
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(10s));
}

// The most memory the process has held, in bytes.
long PeakMemory(pid_t pid)
{
    // Linux gives the peak resident size on the VmHWM line, in kilobytes.
    std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) * 1024;
    // No such line was found, as when the process has already gone.
    return -1;
}

// Test and client take turns by means of files in a shared folder. The client reports "small"
// after its first call and waits for "go", then reports "big" and waits for "release". The process
// thus stays alive, and at rest, whenever its memory is read.
TEST_F(BusTest, ALongLinesArrayCostsLittleMoreThanItsText)
{
    constexpr int kLines = 1000000;
    TempDir dir;
    Child client({"/usr/bin/python3", ClientScript(), "big-lines", smtp_.portText(), std::to_string(kLines),
                  dir.path()});
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir.File("small")); }, 60s));
    // The client passes on the PID of the process that serves it, so that the right one is
    // measured.
    const pid_t pid = JsonLines(ReadWholeFile(dir.File("small")))[0]["pid"].toInt();
    // Taken after a small message, so that what the program needs merely to start and send is not
    // charged to the lines.
    const long before = PeakMemory(pid);
    WriteWholeFile(dir.File("go"), "");
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir.File("big")); }, 240s));
    // Must be read before "release" is written, since the process ends once its client has gone. A
    // peak never falls, so memory freed in the meantime still counts.
    const long after = PeakMemory(pid);
    WriteWholeFile(dir.File("release"), "");
    ChildResult r = WaitPumping(client, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Outcome(JsonLines(r.out), "big")["ok"].toBool()) << r.out;
    ASSERT_EQ(smtp_.MessageCount(), 2);
    // The lines are numbered from 0, so this is the last of the million, and it shows that nothing
    // was cut off.
    EXPECT_NE(smtp_.Raw(2).find("\r\nline 0999999\r\n"), std::string::npos);

    // For example, growth of 170,000,000 bytes over 1,000,000 lines is 170 bytes a line, which
    // stays under the bound of 250.
    const double perLine = static_cast<double>(after - before) / kLines;
    std::printf("SendAMsg of %d lines of 12 characters: peak memory grew by %.0f bytes per line\n", kLines,
                perLine);
#if defined(__SANITIZE_ADDRESS__)
    // Everything before this point, the sending included, is still checked in such a build. Only
    // the bound is left out.
    GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory: no bound";
#else
    // Qt's own string list and the message as it came take about 90 bytes
    // a line, the dialog's and the mail component's lists 80.
    EXPECT_LT(perLine, 250);
#endif
}

TEST_F(BusTest, SendFinishedReachesAListeningClientBeforeTheReply)
{
    ChildResult r = RunClient({"watch-send", smtp_.portText()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<QJsonObject> lines = JsonLines(r.out);
    // Exactly two lines, in the order in which the client saw the events. That order is what the
    // checks below rely on: the signal at 0, the reply at 1.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["call"].toString(), "SendFinished");
    EXPECT_TRUE(lines[0]["accepted"].toBool());
    EXPECT_EQ(lines[1]["call"].toString(), "SendAMsg");
    EXPECT_TRUE(lines[1]["ok"].toBool());
}

TEST_F(BusTest, EachClientGetsAProcessOfItsOwnAndOthersAreDenied)
{
    TempDir dir;
    // Both clients watch the same file, so writing it once lets both go.
    const std::string release = dir.File("release");
    Child first({"/usr/bin/python3", ClientScript(), "hold", smtp_.portText(), release, dir.File("first")});
    // The first client holds its process before the second one starts, so the second cannot simply
    // have come too early to share it.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir.File("first")); }, 30s));
    Child second({"/usr/bin/python3", ClientScript(), "hold", smtp_.portText(), release, dir.File("second")});
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir.File("second")); }, 30s));

    std::vector<QJsonObject> a = JsonLines(ReadWholeFile(dir.File("first")));
    std::vector<QJsonObject> b = JsonLines(ReadWholeFile(dir.File("second")));
    // The lines are indexed below, so each client must have reported exactly once.
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(a[0]["pid"].toInt(), b[0]["pid"].toInt());
    // Two different PIDs and no third process: one for each client, and none left over from
    // starting them.
    EXPECT_EQ(bus_.SkrivoProcesses().size(), 2u);
    EXPECT_EQ(smtp_.MessageCount(), 2);

    // Calls the first client's process by the name it reported, past the activation that would
    // give the caller a process of its own. The process already belongs to another client and must
    // refuse.
    ChildResult intruder = RunClient({"call-unique", a[0]["name"].toString().toStdString()});
    EXPECT_EQ(Outcome(JsonLines(intruder.out), "intruder")["error"].toString(),
              "org.freedesktop.DBus.Error.AccessDenied")
        << intruder.out << intruder.err;

    WriteWholeFile(release, "");
    EXPECT_EQ(WaitPumping(first, 30s).exitCode, 0);
    EXPECT_EQ(WaitPumping(second, 30s).exitCode, 0);
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(10s));
    // No more than the two messages sent by the holders: the refused call brought none.
    EXPECT_EQ(smtp_.MessageCount(), 2);
}

// The program and its sockets library copied into `folder`.
std::string CopyProgram(const std::string& folder)
{
    // The folder should be new, because copy_file throws when the target is already there.
    fs::create_directories(folder);
    // The library is built beside the program and has to be beside the copy too.
    const fs::path bin = fs::path(SkrivoProgram()).parent_path();
    fs::copy_file(bin / "skrivo", fs::path(folder) / "skrivo");
    fs::copy_file(bin / "libwsock32.so", fs::path(folder) / "libwsock32.so");
    return (fs::path(folder) / "skrivo").string();
}

TEST_F(BusTest, AProgramInAnyFolderTheFileCanNameIsRegisteredAndStarted)
{
    TempDir dir;
    // Together the names hold what an Exec line or a service file treats specially: blanks, both
    // kinds of quotes, a backslash, a tab, a line break, a percent sign, a dollar sign and
    // characters beyond ASCII.
    for (const std::string name : {"a b'c\\d\te%f-\xC3\xA9\xE2\x82\xAC", "line\nbreak \"$x\""}) {
        // The names hold control characters, so a readable form is used in the test's output.
        SCOPED_TRACE(PrintablePath(name));
        const std::string program = CopyProgram(dir.File(name));
        // The copy registers itself and so replaces what SetUp wrote, or what the round before
        // left.
        ChildResult reg = RunProgram({program, "-RegServer"}, {}, 20s);
        ASSERT_EQ(reg.exitCode, 0) << reg.err;
        EXPECT_EQ(reg.err, "");
        const std::string release = dir.File("release"), out = dir.File("held");
        // Both files are used again in the second round. An old "release" would let the client go
        // at once, and an old "held" would end the wait before the client has reported.
        fs::remove(release);
        fs::remove(out);
        Child client({"/usr/bin/python3", ClientScript(), "hold", smtp_.portText(), release, out});
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(out); }, 30s)) << ReadWholeFile(bus_.ServiceFile());
        const pid_t pid = JsonLines(ReadWholeFile(out))[0]["pid"].toInt();
        std::error_code ec;
        // The link shows which file the process really runs, so a start of the program from its
        // usual place would be noticed.
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string(), program)
            << "the bus started the copy";
        WriteWholeFile(release, "");
        EXPECT_EQ(WaitPumping(client, 30s).exitCode, 0);
        // Signal 0 is not delivered. The call only tells whether the process exists, and it fails
        // once the process has gone. WaitUntilNoSkrivo would not do here, as it looks for the
        // program at its usual path.
        EXPECT_TRUE(PumpUntil([&] { return kill(pid, 0) != 0; }, 10s)) << "the copy ended";
        // The bus's destructor does not find a copy either, so one that outlived the wait is ended
        // here.
        if (kill(pid, 0) == 0)
            kill(pid, SIGKILL);
    }
    // One message from each of the two rounds.
    EXPECT_EQ(smtp_.MessageCount(), 2);
}

TEST_F(BusTest, APathTheFileCannotCarryLeavesTheRegistrationAlone)
{
    TempDir dir;
    const std::string before = ReadWholeFile(bus_.ServiceFile());
    // A lone byte FF never occurs in UTF-8, so a service file, which is UTF-8 text, cannot hold
    // this path.
    const std::string program = CopyProgram(dir.File("not\xFFutf8"));
    ChildResult reg = RunProgram({program, "-RegServer"}, {}, 20s);
    // Not being able to register is reported on standard error but is not a failure of the run.
    EXPECT_EQ(reg.exitCode, 0);
    EXPECT_NE(reg.err.find("not registered"), std::string::npos) << reg.err;
    // The byte is shown as an escape, so the message itself stays readable.
    EXPECT_NE(reg.err.find("not\\xFFutf8"), std::string::npos) << reg.err;
    // Compared as a whole: the earlier registration may be neither removed nor partly rewritten.
    EXPECT_EQ(ReadWholeFile(bus_.ServiceFile()), before);
    // The registration that was there still starts the program.
    Child gdbus(GdbusSend(smtp_.portText(), "still registered"));
    EXPECT_EQ(WaitPumping(gdbus, 60s).exitCode, 0);
    EXPECT_EQ(smtp_.MessageCount(), 1);
}

TEST_F(BusTest, AProcessWhoseBusGoesAwayEnds)
{
    // Introspection starts the program without binding it.
    Child gdbus({"/usr/bin/gdbus", "introspect", "--session", "--dest", "SkrivOLE.SendMsg", "--object-path",
                 "/SkrivOLE/SendMsg"});
    ChildResult r = WaitPumping(gdbus, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("SendAMsg(in  s FromAddress"), std::string::npos) << r.out;
    std::vector<pid_t> started = bus_.SkrivoProcesses();
    // The comparison after the pause needs a single known process to start from.
    ASSERT_EQ(started.size(), 1u);
    PumpFor(300ms);
    // The lists hold PIDs, so this also rules out that the process ended and another took its
    // place.
    EXPECT_EQ(bus_.SkrivoProcesses(), started) << "an unbound process waits for its client";

    bus_.StopDaemon();
    // The search goes by the address in each process's environment, so it still works when the
    // daemon is gone.
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(15s));
}

// Like the fixture above, but the bus hands its programs neither a display nor a platform.
// Registering has to work all the same, as it needs no window.
class HeadlessBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChildResult r = RunProgram({SkrivoProgram(), "-RegServer"}, {}, 20s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    PrivateBus bus_{false};
    SmtpServer smtp_;
};

TEST_F(HeadlessBusTest, WithoutADisplaySendAMsgSendsAndComposeWindowsAreRefused)
{
    // NewMsg is tried first. It needs a compose window and must be refused with a message, not end
    // the program without an answer.
    Child newMsg({"/usr/bin/python3", ClientScript(), "newmsg", "NewMsg", "a@skrivo.test", "A", "B",
                  "b@skrivo.test", smtp_.portText(), "127.0.0.1"});
    ChildResult r = WaitPumping(newMsg, 30s);
    QJsonObject o = Outcome(JsonLines(r.out), "NewMsg");
    EXPECT_EQ(o["error"].toString(), "SkrivOLE.SendMsg.Error.Exception") << r.out << r.err;
    EXPECT_EQ(o["message"].toString(), "No display is available for the compose window");

    // SendAMsg shows no window that a user must see, so it has to go through on the same bus.
    Child gdbus({"/usr/bin/gdbus", "call", "--session", "--dest", "SkrivOLE.SendMsg", "--object-path",
                 "/SkrivOLE/SendMsg", "--method", "SkrivOLE.SendMsg.SendAMsg", "a@skrivo.test", "A", "B",
                 "b@skrivo.test", "headless", "<['sent headless']>", "0", "'" + smtp_.portText() + "'",
                 "127.0.0.1"});
    r = WaitPumping(gdbus, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // One message only, so the refused NewMsg sent nothing.
    ASSERT_EQ(smtp_.MessageCount(), 1);
    EXPECT_NE(smtp_.Raw(1).find("sent headless"), std::string::npos);
    EXPECT_TRUE(bus_.WaitUntilNoSkrivo(10s));
    // This fixture has no check of its own after each test. It stands after the wait, so that
    // reports written at exit are included.
    EXPECT_EQ(bus_.SanitizerReports(), "");
}

} // namespace
