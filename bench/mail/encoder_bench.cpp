// Throughput of the attachment writers on a 100 MiB file, sent to a sink
// that takes every byte at once, beside the tools a user would pick instead:
// coreutils `base64 -w 76` and Python's binascii.b2a_base64 on 57-byte
// chunks. Then the cost of each step of the per-line path, so that it is
// clear where the time goes.
//
// usage: mail_encoder_bench [MiB]   (default 100; the file lives in /tmp and
//                                    is removed at the end)
#include "mail/Inetmail.h"
#include "mail/encoding_steps.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes taken by DiscardSend since the last reset; main zeroes it at the start of a run to learn
// how much one part puts on the wire.
std::uint64_t g_sunk = 0;

int DiscardSend(winsock::SOCKET, const char*, int len, int)
{
    // Returning the full length reports a complete write, so the sender has no remainder to send
    // again and no real socket is needed.
    g_sunk += static_cast<std::uint64_t>(len);
    return len;
}
int NoError() { return 0; }

// Opens the sending steps and the attachment writers of Skrivo to the benchmark, so that each can
// be timed without composing a message. The boundary is a fixed text, so runs do not differ by it.
class BenchMail : public Skrivo {
public:
    BenchMail() : Skrivo(nullptr) { Writer.Boundary = "==============ghyurgtfy573======___"; }
    using Skrivo::SendLine;
    using Skrivo::SendString;
    void SetInData(bool on) { Writer.SetInData(on); }
    bool WriteBase64Part(const TAttachmentInfo& p) { return Writer.WriteBase64Part(p); }
    bool WriteQuotedPrintablePart(const TAttachmentInfo& p) { return Writer.WriteQuotedPrintablePart(p); }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best of `runs`.
double Best(int runs, const std::function<void()>& work)
{
    // A ceiling that any real run undercuts. The minimum is kept because other load on the machine
    // can only add time to a run, not take it away.
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        work();
        best = std::min(best, Seconds(Clock::now() - t0));
    }
    return best;
}

double ProcessCpuSeconds()
{
    // Covers all threads of this process but not its child processes; those are measured by
    // ChildrenCpuSeconds.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ChildrenCpuSeconds()
{
    // The kernel adds a child's time here only once it has ended and been waited for, and the
    // figure is a running total over all such children. RunDiscarding therefore takes the
    // difference around one program.
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Best wall time and best CPU time of `runs` (each its own minimum): on a
// shared machine the CPU time is the steadier figure.
struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
};

Timing BestTimed(int runs, const std::function<void()>& work)
{
    Timing best;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        // The CPU clock is read inside the wall-clock interval at both ends, so the cost of
        // reading it falls on the wall time and not on the CPU time.
        const double c0 = ProcessCpuSeconds();
        work();
        best.cpu = std::min(best.cpu, ProcessCpuSeconds() - c0);
        best.wall = std::min(best.wall, Seconds(Clock::now() - t0));
    }
    return best;
}

// Runs a program with its output discarded; wall time, or -1 when it fails
// or takes longer than the limit (it is then killed). `cpu` gets its user
// and system time.
double RunDiscarding(const QString& program, const QStringList& args, QByteArray* output = nullptr,
                     double* cpu = nullptr)
{
    const double children0 = ChildrenCpuSeconds();
    QProcess p;
    // Without a caller for the output it goes straight to the null device, so no pipe to this
    // process slows the program being timed.
    if (!output)
        p.setStandardOutputFile(QProcess::nullDevice());
    const auto t0 = Clock::now();
    // The timed span includes starting the process, so a short run is charged for more than its
    // work.
    p.start(program, args);
    // The early returns leave `cpu` untouched, so the caller sets it beforehand. The limits are in
    // milliseconds: 10 s to start, 120 s to finish.
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    const double s = Seconds(Clock::now() - t0);
    // Read only after waitForFinished, when the child has been reaped and its time is part of the
    // total.
    if (cpu)
        *cpu = ChildrenCpuSeconds() - children0;
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? s : -1;
}

void Row(const char* what, double seconds, double mib, double cpu = -1)
{
    // A negative time marks a failed run and a negative `cpu` leaves that column out. Otherwise
    // the rate is size over time: 100 MiB in 0.25 s prints 400 MiB/s.
    if (seconds < 0)
        std::printf("%-58s %10s\n", what, "failed");
    else if (cpu < 0)
        std::printf("%-58s %8.3f s %8.0f MiB/s\n", what, seconds, mib / seconds);
    else
        std::printf("%-58s %8.3f s %8.0f MiB/s %8.3f s CPU\n", what, seconds, mib / seconds, cpu);
}

void Step(const char* what, double seconds, std::uint64_t count)
{
    // Spreads the whole time over `count` items: 0.002 s for 1,000,000 lines prints 2.0 ns each.
    std::printf("  %-56s %8.3f s %8.1f ns each\n", what, seconds, seconds * 1e9 / static_cast<double>(count));
}

// Latin-1 prose of about `size` bytes: lines of words, some with accents,
// each line ending in CR LF, as a body's lines are joined.
std::string Prose(std::size_t size)
{
    // Two words are split into adjacent literals because a hex escape takes every hex digit that
    // follows: the "e" after \xDF and the "f" after \xF6 would otherwise become part of the
    // escape.
    static const char* const kWords[] = {"Die", "Stra\xDF" "e", "f\xFChrt", "am", "Ufer", "entlang,", "wo",
                                         "die", "B\xE4ume", "stehen", "und", "das", "Caf\xE9", "\xF6" "ffnet.",
                                         "Sch\xF6n", "ist", "es", "dort", "im", "Fr\xFChling."};
    std::string text;
    std::size_t line = 0;
    for (std::uint32_t x = 7; text.size() < size;) {
        // A linear congruential generator with a fixed seed gives the same text every time;
        // unsigned arithmetic wraps at 32 bits. The index comes from the upper half, as the low
        // bits of such a generator repeat after short periods. From 7 the first x is 3429651764,
        // its upper half 52332, and modulo the 20 words that is 12, "Caf\xE9".
        x = x * 1103515245u + 12345u;
        const std::string word = kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
        // The 1 is the blank before the word, so lines stay within 72 characters: after 65
        // characters a word of 6 still fits, after 66 it starts a new line.
        if (line + word.size() + 1 > 72) {
            text += "\r\n";
            line = 0;
        } else if (line > 0) {
            text += ' ';
            ++line;
        }
        text += word;
        line += word.size();
    }
    return text + "\r\n";
}

// The body's quoted-printable: the binary form it had (every blank and line
// end escaped) beside the text form it has now, for speed and for size.
void BodyText(int runs)
{
    const std::string prose = Prose(100u << 20);
    const auto* in = reinterpret_cast<const unsigned char*>(prose.data());
    // One output buffer is overwritten by every 2048-byte run, so the timing covers encoding and
    // not the growth of a 100 MiB result.
    std::vector<char> out(mailenc::QuotedPrintableTextBound(2048));
    const double mib = static_cast<double>(prose.size()) / (1 << 20);
    const Timing binary = BestTimed(runs, [&] {
        // The position starts at zero for each timed run and is then carried from block to block,
        // so the encoder treats the blocks as one stream. A last piece shorter than 2048 bytes is
        // left out, in both forms alike.
        std::int32_t position = 0;
        for (std::size_t at = 0; at + 2048 <= prose.size(); at += 2048)
            mailenc::QuotedPrintableStep(in + at, 2048, position, out.data());
    });
    const Timing text = BestTimed(runs, [&] {
        mailenc::TQpTextState state;
        for (std::size_t at = 0; at + 2048 <= prose.size(); at += 2048)
            mailenc::QuotedPrintableTextStep(in + at, 2048, state, out.data());
    });
    std::printf("\nbody quoted-printable on %.0f MiB of Latin-1 prose (2048-byte runs):\n", mib);
    Row("binary form, as the body was encoded before", binary.wall, mib, binary.cpu);
    Row("text form (RFC 2045 line breaks), as it is now", text.wall, mib, text.cpu);

    // Size on the wire of a 4 KB body: the encoded text, and before it
    // the empty line the writer added after it.
    const std::string small = Prose(4000);
    std::vector<char> whole(mailenc::QuotedPrintableTextBound(small.size()));
    const auto* s = reinterpret_cast<const unsigned char*>(small.data());
    std::int32_t position = 0;
    // The encoder returns the end of what it wrote, so the pointer difference is the length; the 2
    // is the CR LF of the empty line. The buffer can be reused below because only lengths are
    // kept.
    const auto before = static_cast<std::size_t>(
                            mailenc::QuotedPrintableStep(s, small.size(), position, whole.data()) - whole.data()) +
                        2;
    mailenc::TQpTextState state;
    char* end = mailenc::QuotedPrintableTextStep(s, small.size(), state, whole.data());
    // The closing step takes the state left by the last run and may move the end, so the length is
    // taken after it.
    end = mailenc::QuotedPrintableTextEnd(state, end);
    const auto after = static_cast<std::size_t>(end - whole.data());
    std::printf("\na %zu-byte Latin-1 prose body on the wire: %zu bytes before, %zu bytes now (%.0f %%)\n",
                small.size(), before, after, 100.0 * static_cast<double>(after) / static_cast<double>(before));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so the file is never empty and the
    // divisions by time and line count below have something to work on.
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    // Widened before the shift, since 2048 MiB is already 2^31 bytes and does not fit an int.
    const std::size_t size = static_cast<std::size_t>(mib) << 20;
    // The process id keeps benchmarks running side by side from writing to each other's file.
    const std::string path = "/tmp/skrivo-encoder-bench-" + std::to_string(::getpid()) + ".bin";

    {
        // The inner scope closes the stream, and so flushes the file, before any writer or outside
        // program reads it. The generator runs on from block to block, so the blocks are not
        // copies of one another.
        std::vector<char> block(1 << 20);
        std::uint32_t x = 12345;
        std::ofstream out(path, std::ios::binary);
        for (int m = 0; m < mib; ++m) {
            for (auto& b : block) {
                x = x * 1103515245u + 12345u;
                b = static_cast<char>(x >> 16);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }

    // Kept so that the table can be put back at the end. The two functions put into it are called
    // through the types the caller expects, so their signatures must stay in step with those.
    const auto saved = WinsockEntries;
    WinsockEntries[static_cast<std::size_t>(winsock_entry::IndexOf(19))] = reinterpret_cast<FARPROC>(&DiscardSend);
    WinsockEntries[static_cast<std::size_t>(winsock_entry::IndexOf(111))] = reinterpret_cast<FARPROC>(&NoError);

    BenchMail mail;
    TAttachmentInfo part;
    part.Path = path;
    part.ContentType = "application/octet-stream";
    part.Disposition = "attachment";
    const int runs = 3;
    std::printf("%d MiB of random bytes, best of %d runs\n\n", mib, runs);

    // Four characters for each group of three bytes begun, plus CR LF for each line of 57 bytes
    // begun. For 58 bytes that is 80 + 4 = 84: a line of 76 and one of 4, each with its line end.
    const std::uint64_t base64Bytes = (size + 2) / 3 * 4 + (size + 56) / 57 * 2;
    auto writeBase64 = [&] {
        g_sunk = 0;
        mail.WriteBase64Part(part);
    };
    mail.SetInData(false);
    const Timing b64 = BestTimed(runs, writeBase64);
    // Every run resets g_sunk, so it holds the last run's total. That must exceed the encoded data
    // alone, because the part header is sent as well.
    const bool b64Whole = g_sunk > base64Bytes; // part header + data
    mail.SetInData(true);
    const Timing b64Filtered = BestTimed(runs, writeBase64);
    mail.SetInData(false);
    const Timing qp = BestTimed(runs, [&] {
        g_sunk = 0;
        mail.WriteQuotedPrintablePart(part);
    });
    // Taken before the filtered runs, which go on adding to g_sunk without a reset.
    const std::uint64_t qpBytes = g_sunk;
    mail.SetInData(true);
    const Timing qpFiltered = BestTimed(runs, [&] {
        mail.WriteQuotedPrintablePart(part);
    });
    mail.SetInData(false);

    double coreutils = 1e9;
    double coreutilsCpu = 1e9;
    for (int r = 0; r < runs; ++r) {
        double cpu = 0;
        const double s = RunDiscarding("base64", {"-w", "76", QString::fromStdString(path)}, nullptr, &cpu);
        // One failure stays: once the value is -1, the minimum with any later time is still -1,
        // and the row says "failed".
        coreutils = s < 0 ? s : std::min(coreutils, s);
        coreutilsCpu = std::min(coreutilsCpu, cpu);
    }
    QByteArray pyOut;
    // The script times only its encoding loop and prints the best of three, so starting Python and
    // reading the file do not count. The wall time measured from outside serves only to tell
    // whether it succeeded.
    const char* pyCode = "import binascii, sys, time\n"
                         "data = open(sys.argv[1], 'rb').read()\n"
                         "best = 1e9\n"
                         "for r in range(3):\n"
                         "    t = time.perf_counter()\n"
                         "    out = [binascii.b2a_base64(data[i:i + 57]) for i in range(0, len(data), 57)]\n"
                         "    best = min(best, time.perf_counter() - t)\n"
                         "    del out\n"
                         "print(best)\n";
    const double pyWall = RunDiscarding("/usr/bin/python3", {"-c", pyCode, QString::fromStdString(path)}, &pyOut);
    const double py = pyWall < 0 ? -1 : std::atof(pyOut.constData());

    Row("WriteBase64Part (data filter off)", b64.wall, mib, b64.cpu);
    Row("WriteBase64Part (data filter on, as inside WriteMessage)", b64Filtered.wall, mib, b64Filtered.cpu);
    Row("WriteQuotedPrintablePart (data filter off)", qp.wall, mib, qp.cpu);
    Row("WriteQuotedPrintablePart (data filter on)", qpFiltered.wall, mib, qpFiltered.cpu);
    // After a failure the CPU figure may come from a run that did not finish, so it is withheld.
    Row("base64 -w 76 FILE > /dev/null (coreutils, wall)", coreutils, mib, coreutils < 0 ? -1 : coreutilsCpu);
    Row("python3 binascii.b2a_base64, 57-byte chunks (in-process)", py, mib);
    // Skipped when coreutils failed, as there is nothing to divide by. Ratios below 1 favour the
    // writer, 0.30 s against 0.40 s giving 0.75; the verdict rests on wall time alone.
    if (coreutils > 0)
        std::printf("\ntarget: the base64 writer (data filter on) at least as fast as coreutils: "
                    "%.2f x its wall time, %.2f x its CPU time  %s\n",
                    b64Filtered.wall / coreutils, b64Filtered.cpu / coreutilsCpu,
                    b64Filtered.wall <= coreutils ? "met" : "MISSED");
    std::printf("\nbase64 part: %llu bytes sunk (%s); quoted-printable part: %llu bytes sunk\n",
                static_cast<unsigned long long>(base64Bytes), b64Whole ? "whole" : "SHORT",
                static_cast<unsigned long long>(qpBytes));

    // Where the time of the base64 writer goes, step by step, per line.
    const std::uint64_t lines = size / 57;
    std::printf("\nper-line path of the base64 writer (%llu lines):\n", static_cast<unsigned long long>(lines));
    std::vector<unsigned char> all(size);
    std::string encoded(size / 3 * 4 + 4, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(size));
    }
    Step("read the file in 2280-byte blocks", Best(runs, [&] {
             std::ifstream in(path, std::ios::binary);
             // 2280 bytes are 40 lines of 57. The loop ends at the first read that cannot fill the
             // block.
             char block[2280];
             while (in.read(block, sizeof block))
                 ;
         }),
         lines);
    Step("encode (table lookup, whole blocks)", Best(runs, [&] {
             // Encodes whole groups of three in a single call, so this is the bare cost of
             // encoding, without line ends or sending.
             mailenc::Base64Groups(all.data(), size / 3, encoded.data());
         }),
         lines);
    {
        std::vector<char> qpOut(mailenc::QuotedPrintableBound(2048));
        const double qpEncode = Best(runs, [&] {
            std::int32_t position = 0;
            for (std::size_t at = 0; at + 2048 <= size; at += 2048)
                mailenc::QuotedPrintableStep(all.data() + at, 2048, position, qpOut.data());
        });
        std::printf("  %-56s %8.3f s %8.2f ns per byte\n", "quoted-printable encode alone (2048-byte blocks)",
                    qpEncode, qpEncode * 1e9 / static_cast<double>(size));
    }
    std::string line(encoded.data(), 76);
    std::string withEnd = line + "\r\n";
    // Cycles through the first 1000 encoded lines, 76000 characters, which even the smallest file
    // of 1 MiB provides. The string already has room for 76 characters, so the copy alone is
    // timed.
    Step("line.assign(76 characters)", Best(runs, [&] {
             for (std::uint64_t l = 0; l < lines; ++l)
                 line.assign(encoded.data() + (l % 1000) * 76, 76);
         }),
         lines);
    Step("SendLine(line)  [primitives: copy + SendString]", Best(runs, [&] {
             for (std::uint64_t l = 0; l < lines; ++l)
                 mail.SendLine(line);
         }),
         lines);
    Step("SendString(line + CR LF)", Best(runs, [&] {
             for (std::uint64_t l = 0; l < lines; ++l)
                 mail.SendString(withEnd);
         }),
         lines);
    mail.SetInData(true);
    // The same call as the step before with only the filter switched on, so the difference between
    // the two is what filtering costs inside SendString.
    Step("SendString(line + CR LF), data filter on", Best(runs, [&] {
             for (std::uint64_t l = 0; l < lines; ++l)
                 mail.SendString(withEnd);
         }),
         lines);
    mail.SetInData(false);
    {
        TDataFilter filter;
        std::string out;
        Step("TDataFilter::Apply on 78 bytes alone", Best(runs, [&] {
                 for (std::uint64_t l = 0; l < lines; ++l) {
                     // Clearing keeps the capacity, so after the first pass the filter is timed
                     // without allocations.
                     out.clear();
                     filter.Apply(withEnd.data(), withEnd.size(), out);
                 }
             }),
             lines);
    }
    Step("ProcessMessages()", Best(runs, [&] {
             for (std::uint64_t l = 0; l < lines; ++l)
                 ProcessMessages();
         }),
         lines);
    Step("SendBuf(78 bytes) to the discarding entry", Best(runs, [&] {
             for (std::uint64_t l = 0; l < lines; ++l)
                 mail.SendBuf(withEnd.data(), 78);
         }),
         lines);
    Step("std::string(78 bytes) made and freed", Best(runs, [&] {
             for (std::uint64_t l = 0; l < lines; ++l) {
                 std::string copy;
                 // 78 characters are beyond the small-string buffer of the common libraries, so
                 // each pass makes and frees a heap block.
                 copy.reserve(78);
                 copy.append(line);
                 copy += "\r\n";
                 // An empty instruction that claims to use the pointer and memory; without it the
                 // optimizer could drop the string and its allocation, leaving an empty loop to
                 // time.
                 asm volatile("" : : "r"(copy.data()) : "memory");
             }
         }),
         lines);

    BodyText(runs);

    WinsockEntries = saved;
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be removed does not change the
    // exit status.
    std::filesystem::remove(path, ec);
    return 0;
}
