// A host and three guests started as separate quillora-cli processes on
// loopback draw together and end with identical pictures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/EventLog.h"
#include "net/NetSession.h"
#include "net/ShareProtocol.h"
#include "platform/TcpTransport.h"

namespace fs = std::filesystem;

namespace {

// Returns only when fread gives 0, at end of file or on a read error. A pipe reaches its end when
// the command has closed its output, so the call blocks for as long as the command runs.
std::string readAll(std::FILE* pipe) {
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return out;
}

// Drains the pipe before closing it, since a command that still writes would meet a closed pipe
// and end with another status than its own. The text is appended, so what startHost and the test
// have already read from the same pipe stays in front. pclose then waits for the command to end.
int finish(std::FILE* pipe, std::string& out) {
    out += readAll(pipe);
    const int raw = ::pclose(pipe);
    // The wait status is not the exit code itself and has to be unpacked. A command ended by a
    // signal gives -1, which no exit code can equal, so it fails a check for 0 as well as one for
    // 1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison in the caller.
std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Starts a host command and reads its output up to the line that names the
// port it listens on (port stays 0 where it ends without one); what it said
// on the way is added to out.
std::FILE* startHost(const std::string& command, std::string& out, int& port) {
    port = 0;
    std::FILE* host = ::popen(command.c_str(), "r");
    if (host == nullptr) return nullptr;
    char line[1024];
    // Stops at the first line that names a port and leaves the host running. Later lines may
    // already sit in the buffer of this FILE, so the caller must go on reading from the same one
    // and hand it to finish at the end.
    while (port == 0 && std::fgets(line, sizeof line, host)) {
        out += line;
        // A line that does not start with this text leaves port at 0, and the loop goes on to the
        // next line.
        std::sscanf(line, "hosting on port %d", &port);
    }
    return host;
}

// A few strokes of one brush kind across a 160 x 120 canvas, on layers 0 and 1.
void writeDrawing(const std::string& path, int kind, uint32_t colour, int row) {
    // Returns nothing because ASSERT_TRUE, used on the save, needs a void function. The records
    // stand in the order a replay applies them: canvas, second layer, strokes, layer opacity, end
    // mark.
    TEventLog log;
    log.PutNewCanvas(160, 120);
    // Layer 1 has to exist before the stroke that is put on it below.
    log.PutAddLayer(0);
    for (int s = 0; s < 3; ++s) {
        TStroke brush;
        brush.SetKind(kind);
        // The three strokes get widths 3, 5 and 7 and go to layers 0, 1 and 0.
        brush.SetWidth(3.0f + s * 2);
        brush.SetColor(colour);
        brush.SetLayer(s % 2);
        // Rows 0, 1 and 2 start at y = 10, 38 and 66. In row 0 the strokes start at 10, 17 and 24
        // and wander down by 4 at most, so their centre line ends at 28, short of row 1. The
        // lowest point of row 2 is 66 + 14 + 4 = 84, inside the canvas.
        const float y = 10.0f + row * 28 + s * 7;
        log.BeginStrokeRecord(brush, 5, y, 0.2f);
        // Point 25 lies at x = 5 + 25 * 6 = 155 with no offset in y, the same place as the closing
        // point, whose last argument is 0.
        for (int i = 1; i <= 25; ++i) log.AddStrokePoint(brush, 5.0f + i * 6, y + (i % 5), 0.9f);
        log.AddStrokePoint(brush, 155, y, 0.0f);
        log.EndStrokeRecord();
    }
    log.PutSetLayerOpacity(1, 200);
    log.AppendEndMark();
    ASSERT_TRUE(log.SaveEventFile(path));
}

TEST(CliNetTest, HostAndThreeGuestsEndWithIdenticalPictures) {
    // The process id keeps test runs that go on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("quillora-net-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto at = [&](const std::string& name) { return (dir / name).string(); };
    // Two pens and one watercolour, at three strokes a drawing, give the counts of 6 and 3 looked
    // for in the host's log at the end.
    const int kinds[] = {kBrushPen, kBrushWatercolour, kBrushPen};
    const uint32_t colours[] = {0x2040C0, 0xC02040, 0x20A040};
    for (int g = 0; g < 3; ++g)
        writeDrawing(at("draw" + std::to_string(g) + ".wpe"), kinds[g], colours[g], g);

    const std::string cli = QUILLORA_CLI;
    // The shell sets this variable for the one command that follows it, so the password stays out
    // of the argument list. The space at the end separates it from the program's path.
    const std::string env = "QUILLORA_PASSWORD=open-sesame ";
    std::string hostOut;
    int port = 0;
    // Port 0 lets the system choose a free port, which is why it has to be read from the host's
    // output. The 4 members are the host and three guests. stderr is merged in because the
    // admission notices awaited below are read from this pipe.
    std::FILE* host = startHost(env + cli + " host --port 0 --width 160 --height 120 --members 4" +
                                    " --duration 10 --save " + at("host.wpb") + " --record " +
                                    at("host.wpe") + " </dev/null 2>&1",
                                hostOut, port);
    ASSERT_NE(host, nullptr);
    ASSERT_GT(port, 0) << hostOut;

    // The guests run side by side, and their pipes stay open here until the host has ended.
    // Calling finish inside the loop would hold up the start of the next guest, while each one is
    // told to wait for 4 members.
    std::vector<std::FILE*> guests;
    for (int g = 0; g < 3; ++g) {
        const std::string name = "g" + std::to_string(g);
        guests.push_back(
            ::popen((env + cli + " join --port " + std::to_string(port) + " --user " + name +
                     " --wait-members 4 --draw " + at("draw" + std::to_string(g) + ".wpe") +
                     " --save " + at(name + ".wpb") + " </dev/null 2>&1")
                        .c_str(),
                    "r"));
        ASSERT_NE(guests.back(), nullptr);
        // The host admits one guest at a time and closes a connection that
        // arrives during another admission, so wait for the host's notice.
        const std::string joined = name + "(127.0.0.1)";
        bool admitted = false;
        char line[1024];
        // Goes on where startHost stopped, in the same stream. If the host ends early, fgets
        // returns null, admitted stays false and the assertion below fails with all that the host
        // said.
        while (!admitted && std::fgets(line, sizeof line, host)) {
            hostOut += line;
            admitted = std::string(line).find(joined) != std::string::npos;
        }
        ASSERT_TRUE(admitted) << hostOut;
    }
    // A guest with the wrong password is refused and ends on its own.
    std::FILE* intruder =
        ::popen(("QUILLORA_PASSWORD=guess " + cli + " join --port " + std::to_string(port) +
                 " --user eve --duration 5 </dev/null 2>&1")
                    .c_str(),
                "r");

    // The host is drained first, which blocks until it has ended; the guests' output waits in
    // their pipes meanwhile.
    EXPECT_EQ(finish(host, hostOut), 0) << hostOut;
    for (int g = 0; g < 3; ++g) {
        std::string out;
        EXPECT_EQ(finish(guests[g], out), 0) << out;
        EXPECT_NE(out.find("saved"), std::string::npos) << out;
        // The newlines on both sides make this match a whole line, not a part of a longer one.
        EXPECT_NE(out.find("\n<2 layers per member>\n"), std::string::npos) << out;
    }
    // The loop above admits the guests strictly in order, so g2 is the fourth member and its
    // notice carries the full count.
    EXPECT_NE(hostOut.find("g2(127.0.0.1) has joined. Now 4 members.\n"), std::string::npos)
        << hostOut;
    std::string intruderOut;
    // Status 1 is a run that failed by itself: a signal would show as -1, and a wrong command line
    // gives 2.
    EXPECT_EQ(finish(intruder, intruderOut), 1) << intruderOut;
    // Both output streams of the host are in hostOut, so the password may appear in neither.
    EXPECT_EQ(hostOut.find("open-sesame"), std::string::npos);

    // Every member's picture and the replay of the host's merged log agree.
    std::string reference;
    // The host comes first, so its picture becomes the reference for the three guests.
    for (const std::string member : {"host", "g0", "g1", "g2"}) {
        const std::string bmp = at(member + ".bmp");
        std::string out;
        ASSERT_EQ(
            finish(::popen((cli + " render " + at(member + ".wpb") + " " + bmp + " 2>&1").c_str(),
                           "r"),
                   out),
            0)
            << out;
        // The bytes are compared as a bool below, so a mismatch names the member instead of
        // printing two binary files.
        const std::string bytes = fileBytes(bmp);
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference) << member << " differs from the host";
        // Equal pictures do not show that a saved document agrees with its own history, so that is
        // checked for each member as well.
        std::string verify;
        EXPECT_EQ(finish(::popen((cli + " verify " + at(member + ".wpb") + " 2>&1").c_str(), "r"),
                         verify),
                  0)
            << member << ": " << verify;
    }
    // The run really drew: every guest's strokes are in the host's history.
    std::string info;
    ASSERT_EQ(finish(::popen((cli + " info " + at("host.wpe") + " 2>&1").c_str(), "r"), info), 0);
    // Builds the whole line that info prints for a record kind. "BrushStroke(pen)" has 16
    // characters, so 10 spaces of padding and one more come before the count. The newline keeps a
    // count of 6 from matching the start of 60.
    auto countLine = [](const char* kind, int count) {
        char text[64];
        std::snprintf(text, sizeof text, "  %-26s %d\n", kind, count);
        return std::string(text);
    };
    EXPECT_NE(info.find(countLine("BrushStroke(pen)", 6)), std::string::npos) << info;
    EXPECT_NE(info.find(countLine("BrushStroke(watercolour)", 3)), std::string::npos) << info;

    std::string out;
    // Draws the picture from the event log alone, without the saved document, and expects the same
    // bytes.
    ASSERT_EQ(
        finish(::popen(
                   (cli + " render " + at("host.wpe") + " " + at("replayed.bmp") + " 2>&1").c_str(),
                   "r"),
               out),
        0)
        << out;
    EXPECT_TRUE(fileBytes(at("replayed.bmp")) == reference);
    // After a failure the folder stays, with the drawings and pictures in it.
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// The host's first line, worded for the number of layers each member has.
TEST(CliNetTest, HostingLineNamesTheLayersInTheirNumber) {
    struct TCase {
        const char* layers;
        const char* line;
    };
    for (const TCase& c : {TCase{"1", ", up to 2 members, 1 layer each\n"},
                           TCase{"2", ", up to 2 members, 2 layers each\n"},
                           TCase{"4", ", up to 2 members, 4 layers each\n"}}) {
        // No guest is started, so the short duration is what ends this host.
        const std::string command = std::string(QUILLORA_CLI) +
                                    " host --port 0 --width 30 --height 20 --members 2" +
                                    " --layers " + c.layers + " --duration 0.1 </dev/null 2>&1";
        std::string out;
        EXPECT_EQ(finish(::popen(command.c_str(), "r"), out), 0) << out;
        // The text looked for begins after the port number, which differs from run to run.
        EXPECT_NE(out.find(": 30 x 20" + std::string(c.line)), std::string::npos) << out;
    }
}

// A guest finds the host by name and is told which of its records are not
// shared; the host, bound to one address and without a password, warns.
// Notices and the member list (once per change) go to stderr, stdout keeps
// the run's own lines.
TEST(CliNetTest, AGuestJoinsByHostNameAndTheNoticesGoToStderr) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quillora-net-names-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    // Removes the folder however the test is left, also when an ASSERT returns early. The
    // error_code overload reports a failed removal through its argument, so that nothing is thrown
    // from the destructor.
    struct TRemove {
        fs::path FDir;
        ~TRemove() {
            std::error_code ignored;
            fs::remove_all(FDir, ignored);
        }
    } remove{dir};
    auto at = [&](const std::string& name) { return (dir / name).string(); };
    {
        TEventLog log;
        // Of what is put in this log, the notice expected below counts three records: the added
        // layer, the stroke and the paper colour. The canvas and the end mark are not in its
        // count.
        log.PutNewCanvas(60, 40);
        log.PutAddLayer(0);
        TStroke pen;
        pen.SetKind(kBrushPen);
        pen.SetWidth(3);
        pen.SetColor(0x2040C0);
        log.BeginStrokeRecord(pen, 5, 5, 0.5f);
        log.AddStrokePoint(pen, 50, 30, 0.8f);
        log.AddStrokePoint(pen, 55, 35, 0.0f);
        log.EndStrokeRecord();
        log.PutPaperColor(0xF0E0D0);
        log.AppendEndMark();
        ASSERT_TRUE(log.SaveEventFile(at("draw.wpe")));
    }
    const std::string cli = QUILLORA_CLI;
    // stderr goes to a file here, not into the pipe, so the test can tell which stream a line came
    // out on.
    std::FILE* host = ::popen((cli + " host --bind 127.0.0.1 --port 0 --width 60 --height 40" +
                               " --members 2 --duration 5 </dev/null 2>" + at("host.err"))
                                  .c_str(),
                              "r");
    ASSERT_NE(host, nullptr);
    char line[1024];
    std::string hostOut;
    int port = 0;
    // One read is enough: with the notices on stderr, the first line on stdout has to be the one
    // with the port.
    if (std::fgets(line, sizeof line, host)) {
        hostOut = line;
        std::sscanf(line, "hosting on port %d", &port);
    }
    ASSERT_GT(port, 0) << hostOut;
    const std::string join = cli + " join --address localhost --port " + std::to_string(port) +
                             " --draw " + at("draw.wpe") + " --until-drawn --settle 0.2" +
                             " --duration 20 --save " + at("guest.wpb") + " </dev/null >" +
                             at("guest.out") + " 2>" + at("guest.err");
    // Waits until the guest has ended, so its three files are complete when they are read. The
    // result is a wait status like that of pclose and is unpacked the same way.
    const int raw = std::system(join.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << fileBytes(at("guest.err"));
    EXPECT_EQ(finish(host, hostOut), 0) << hostOut;

    const std::string guestOut = fileBytes(at("guest.out"));
    const std::string guestErr = fileBytes(at("guest.err"));
    const std::string hostErr = fileBytes(at("host.err"));
    EXPECT_EQ(guestErr.substr(0, guestErr.find('\n')),
              "quillora-cli: --draw leaves out 2 of 3 records: 1 AddLayer (layer structure is not "
              "shared); 1 PaperColor (whole-picture records are not shared)");
    // Compares all of stdout, so a single notice on the wrong stream fails here.
    EXPECT_EQ(guestOut, "saved " + at("guest.wpb") + "\n");
    EXPECT_EQ(hostErr.substr(0, hostErr.find('\n')),
              "quillora-cli: warning: no password is set, so anyone who reaches this port can "
              "join (see --password-env and --password-file)");
    EXPECT_EQ(hostOut.find('<'), std::string::npos) << hostOut;
    EXPECT_NE(guestErr.find("<Connected>"), std::string::npos) << guestErr;
    // Each change of the member list shows once, and no line repeats the one before.
    for (const std::string* err : {&hostErr, &guestErr}) {
        // Counts every place where the line occurs, moving on by one character after each find.
        // Zero would mean the change was not shown, two that it was repeated.
        size_t count = 0;
        for (size_t at = err->find("members: guest @host\n"); at != std::string::npos;
             at = err->find("members: guest @host\n", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << *err;
    }
}

}  // namespace

// A guest that joins after another has drawn and gone sees that drawing: the
// host sends it the picture so far, and its saved picture replays to it.
TEST(CliNetTest, ALateGuestSeesWhatWasDrawnBeforeIt) {
    const fs::path dir =
        fs::temp_directory_path() / ("quillora-late-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto at = [&](const std::string& name) { return (dir / name).string(); };
    writeDrawing(at("early.wpe"), kBrushWatercolour, 0x3060A0, 1);
    const std::string cli = QUILLORA_CLI;
    const std::string env = "QUILLORA_PASSWORD=pw ";
    std::string hostOut;
    int port = 0;
    // The host has to outlast both guests, which run one after the other; the late one alone stays
    // for 2 seconds.
    std::FILE* host = startHost(env + cli + " host --port 0 --width 160 --height 120 --members 3" +
                                    " --duration 8 --save " + at("host.wpb") + " </dev/null 2>&1",
                                hostOut, port);
    ASSERT_NE(host, nullptr);
    ASSERT_GT(port, 0) << hostOut;
    const std::string join = env + cli + " join --port " + std::to_string(port);
    std::string earlyOut;
    // finish returns only when the early guest has gone, so the two are never joined at the same
    // time. Without its drawing there would be nothing for the late guest to see, so a failure
    // ends the test.
    ASSERT_EQ(finish(::popen((join + " --user early --draw " + at("early.wpe") +
                              " --until-drawn --settle 0.3 </dev/null 2>&1")
                                 .c_str(),
                             "r"),
                     earlyOut),
              0)
        << earlyOut;
    std::string lateOut;
    // This guest gets no --draw, so the strokes in its picture can only have come from the host.
    EXPECT_EQ(finish(::popen((join + " --user late --duration 2 --save " + at("late.wpb") +
                              " </dev/null 2>&1")
                                 .c_str(),
                             "r"),
                     lateOut),
              0)
        << lateOut;
    // The documents are rendered after the host has ended, when its saved file is complete.
    EXPECT_EQ(finish(host, hostOut), 0) << hostOut;
    std::string pictures[2];
    const char* members[] = {"host", "late"};
    for (int i = 0; i < 2; ++i) {
        std::string out;
        ASSERT_EQ(finish(::popen((cli + " render " + at(std::string(members[i]) + ".wpb") + " " +
                                  at(std::string(members[i]) + ".bmp") + " 2>&1")
                                     .c_str(),
                                 "r"),
                         out),
                  0)
            << out;
        pictures[i] = fileBytes(at(std::string(members[i]) + ".bmp"));
        std::string verify;
        EXPECT_EQ(
            finish(
                ::popen((cli + " verify " + at(std::string(members[i]) + ".wpb") + " 2>&1").c_str(),
                        "r"),
                verify),
            0)
            << members[i] << ": " << verify;
    }
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the late guest's picture differs from the host's";
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

// The host keeps a descriptor per connection: started with the usual soft
// limit of open files, it raises it to the hard limit at once.
TEST(CliNetTest, HostRaisesItsOpenFileLimitToTheHardLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit low = limit;
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        ::execl(QUILLORA_CLI, QUILLORA_CLI, "host", "--bind", "127.0.0.1", "--port", "0",
                "--duration", "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    std::FILE* host = ::fdopen(output[0], "r");
    ASSERT_NE(host, nullptr);
    // Once it says where it listens, it is past its start.
    std::string said;
    char line[1024];
    int port = 0;
    while (port == 0 && std::fgets(line, sizeof line, host)) {
        said += line;
        std::sscanf(line, "hosting on port %d", &port);
    }
    std::string limits = fileBytes("/proc/" + std::to_string(child) + "/limits");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::fclose(host);
    ASSERT_GT(port, 0) << said;
    unsigned long long soft = 0, hard = 0;
    const size_t at = limits.find("Max open files");
    ASSERT_NE(at, std::string::npos) << limits;
    ASSERT_EQ(std::sscanf(limits.c_str() + at, "Max open files %llu %llu", &soft, &hard), 2)
        << limits;
    EXPECT_EQ(soft, static_cast<unsigned long long>(limit.rlim_max));
    EXPECT_EQ(hard, static_cast<unsigned long long>(limit.rlim_max));
}

// Ctrl+C on a host that a guest flooded with inversions of its layer (each
// costs milliseconds at this size, the flood minutes of work) ends it at
// once: what was not applied is left out, the picture is saved with the
// merged log of what was, and it verifies. The guest is this test's own
// protocol object, which sends the records without drawing them.
TEST(CliNetTest, CtrlCOnAFloodedHostStopsAtOnceAndSavesAPictureThatVerifies) {
    using TSteady = std::chrono::steady_clock;
    const fs::path dir =
        fs::temp_directory_path() / ("quillora-stop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto at = [&](const std::string& name) { return (dir / name).string(); };
    const std::string cli = QUILLORA_CLI;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::string command = "QUILLORA_PASSWORD=pw exec " + cli +
                                " host --bind 127.0.0.1 --port 0 --width 1200 --height 1200" +
                                " --members 2 --layers 1 --save " + at("host.wpb") +
                                " </dev/null 2>" + at("host.err");
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[0]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::FILE* hostOut = ::fdopen(pipeEnds[0], "r");
    ASSERT_NE(hostOut, nullptr);
    std::string said;
    int port = 0;
    char line[1024];
    while (port == 0 && std::fgets(line, sizeof line, hostOut)) {
        said += line;
        std::sscanf(line, "hosting on port %d", &port);
    }
    ASSERT_GT(port, 0) << said;

    TTcpTransport transport;
    TNetSession guest(transport, SystemClock(), nullptr);
    TNetSettings join;
    join.UserName = "flood";
    join.Password = "pw";
    join.Address = "127.0.0.1";
    join.Port = static_cast<uint16_t>(port);
    guest.StartGuest(join);
    const auto pump = [&](std::chrono::milliseconds span, auto&& done) {
        for (const auto end = TSteady::now() + span; TSteady::now() < end && !done();) {
            transport.Poll(1);
            guest.Cycle();
        }
    };
    pump(std::chrono::seconds(10), [&] { return guest.PictureOpen() && guest.Drained(); });
    ASSERT_TRUE(guest.PictureOpen());
    // 600 inversions of the guest's own layer, a minute of work or more for
    // a host that applies each at once.
    constexpr int inversions = 600;
    TEventLog flood;
    for (int i = 0; i < inversions; ++i) flood.PutLayerNegaPosi(1);
    const uint8_t* bytes = flood.FLog.Memory();
    const int32_t size = flood.FLog.WritePos();
    for (int32_t sent = 0; sent < size;) {
        const int32_t taken =
            guest.State().FSocket->SendData(TShareProtocol::TargetAll, bytes + sent, size - sent);
        ASSERT_GT(taken, 0);
        sent += taken;
    }
    pump(std::chrono::milliseconds(800), [] { return false; });

    const auto stopAsked = TSteady::now();
    ASSERT_EQ(::kill(host, SIGINT), 0);
    int status = 0;
    bool ended = false;
    // The guest goes on reading, so the host never waits for its socket.
    while (!ended && TSteady::now() - stopAsked < std::chrono::seconds(20)) {
        ended = ::waitpid(host, &status, WNOHANG) == host;
        transport.Poll(1);
        guest.Cycle();
    }
    const double seconds = std::chrono::duration<double>(TSteady::now() - stopAsked).count();
    if (!ended) {
        ::kill(host, SIGKILL);
        ::waitpid(host, &status, 0);
    }
    said += readAll(hostOut);
    std::fclose(hostOut);
    ASSERT_TRUE(ended) << "the host did not end within 20 s\n" << said << fileBytes(at("host.err"));
    EXPECT_LT(seconds, 3.0) << "the host took " << seconds << " s to stop";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said << fileBytes(at("host.err"));
    std::string verify;
    EXPECT_EQ(finish(::popen((cli + " verify " + at("host.wpb") + " 2>&1").c_str(), "r"), verify),
              0)
        << verify;
    guest.Stop();
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}
