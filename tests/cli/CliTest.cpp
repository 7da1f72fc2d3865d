// Runs the real quillora-cli on small pictures made here and checks its exit
// status and output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "brush/Stroke.h"
#include "document/EventLog.h"

namespace fs = std::filesystem;

namespace {

// A status of -1 stands for a run that could not be started or whose shell did not exit normally.
// It can't be mistaken for a result of the CLI, because exit codes run from 0 to 255.
struct TRun {
    int status = -1;
    std::string out;
};

// The arguments pass through the shell that popen starts, so they are split at spaces and a path
// must hold no characters special to the shell. stderr is joined to stdout, which lets one string
// serve for checks of both results and error messages.
TRun runCli(const std::string& arguments) {
    TRun run;
    const std::string command = std::string(QUILLORA_CLI) + " " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // The output is read to its end before this call. Closing the pipe early could end the CLI
    // with SIGPIPE on its next write and change the status the tests check.
    const int raw = ::pclose(pipe);
    // The raw wait status packs exit code and signal together, so the code may be taken out only
    // after WIFEXITED confirms a normal exit. A shell that can't find the CLI exits with 127,
    // which is reported here as a status and not as -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// How long a run that must not wait may take before its alarm ends it.
constexpr unsigned runLimitSeconds = 30;

// Runs the CLI as a child that an alarm ends after runLimitSeconds, so a run
// that would wait for ever fails the test instead of holding it (status -1,
// and FTimedOut). fileSizeLimit, when not 0, is the largest file the run may
// write (RLIMIT_FSIZE, which holds for root too): a bigger write fails as on
// a full disk.
struct TLimitedRun : TRun {
    // Set only when SIGALRM ended the child, which tells a run that hung from one that died of
    // another signal. Both have status -1.
    bool FTimedOut = false;
};

// This does the work of popen by hand, because the alarm, the file-size limit and the signal
// setting must be put in place in the child between fork and exec. A failed pipe or fork returns
// the defaults, status -1 and no timeout, so the caller's status check fails.
TLimitedRun runCliLimited(const std::string& arguments, rlim_t fileSizeLimit = 0) {
    TLimitedRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    // With exec the shell is replaced by the CLI and keeps its process id, so the pending alarm
    // strikes the CLI itself. A CLI forked by the shell would not inherit the alarm: only the
    // shell would die, and the CLI could keep the pipe open and hold up the read below for ever.
    const std::string command = "exec " + std::string(QUILLORA_CLI) + " " + arguments;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        if (fileSizeLimit != 0) {
            // An ignored signal stays ignored across exec, while a handler function would be reset
            // to the default. Left at its default, SIGXFSZ would kill the CLI before it could
            // report the failed write.
            std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
            const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::alarm(runLimitSeconds);  // kept across exec: ends a run that waits
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The write end is already closed at this point, so only the read end is left to release.
    if (child < 0) {
        ::close(out[0]);
        return run;
    }
    char buffer[4096];
    ssize_t n;
    // The loop ends when the last write end is closed, which is why the parent closed its own copy
    // first. Reading comes before waitpid, since a child with more output than the pipe holds
    // would block on its write and never exit.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    // A child ended by a signal, the alarm included, keeps -1, so a check for 0, 1 or 2 can't pass
    // by accident.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.FTimedOut = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGALRM;
    return run;
}

// Each test works in a folder of its own that SetUp makes and TearDown removes. File names such as
// drawing.wpe can therefore recur from test to test without one test seeing another's files.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the test's name does
        // the same for tests within one program.
        dir = fs::temp_directory_path() /
              ("quillora-cli-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // googletest calls this after a failed ASSERT as well, since that only returns from the test
    // body. The folder goes either way, so a failure has to be understood from the output the
    // checks print.
    void TearDown() override { fs::remove_all(dir); }

    // Only joins the names and creates nothing, so it also serves for files that are meant to be
    // missing and for outputs a run must not make.
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // A small drawing: a second layer, a pen stroke on it, a filled rectangle
    // on layer 0 and a hidden third layer.
    std::string writeDrawing(const std::string& name) {
        TEventLog log;
        log.PutNewCanvas(80, 60);
        // The argument is the new layer's blend mode and not its index: the test of impossible
        // values below has an AddLayer record refused for its blend mode. A new canvas starts with
        // layer 0, so this call makes layer 1 and the later one makes layer 2.
        log.PutAddLayer(0);
        TStroke pen;
        pen.SetKind(kBrushPen);
        pen.SetWidth(4);
        pen.SetColor(0x2040C0);
        pen.SetLayer(1);
        log.BeginStrokeRecord(pen, 10, 10, 0.5f);
        // The points run from (13, 12) to (70, 50), inside the 80 x 60 canvas. The point after the
        // loop repeats (70, 50) with a last value of 0 to finish the stroke.
        for (int i = 1; i <= 20; ++i) log.AddStrokePoint(pen, 10.0f + i * 3, 10.0f + i * 2, 0.8f);
        log.AddStrokePoint(pen, 70, 50, 0.0f);
        log.EndStrokeRecord();
        log.PutFillRectangle(0, 5, 30, 20, 15, 0xC08040);
        log.PutAddLayer(1);
        log.PutSetLayerVisible(2, false);
        log.AppendEndMark();
        const std::string file = path(name);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so can't be used in
        // a function that returns a string.
        EXPECT_TRUE(log.SaveEventFile(file));
        return file;
    }

    fs::path dir;
};

// The exit codes this and the later tests rely on are 0 for success, 1 for work that was refused
// or failed, and 2 for a command line that is wrong in itself.
TEST_F(CliTest, HelpAndWrongCommandLines) {
    TRun help = runCli("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"info", "render", "replay", "history", "verify", "host", "join"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;

    // None of the named files is created, which matters: a command line that got past the argument
    // check would fail on its missing input with 1, so a 2 shows that the arguments were judged
    // first.
    const struct {
        const char* arguments;
    } wrong[] = {{""},
                 {"paint"},
                 {"info"},
                 {"info a.wpb b.wpb"},
                 {"render in.wpe"},
                 {"render in.wpe out.wpb"},
                 {"render in.wpe out"},
                 {"render in.wpe out.png --format gif"},
                 {"render in.wpe out.bmp --scale"},
                 {"render in.wpe out.bmp --scale abc"},
                 {"render in.wpe out.bmp --scale -1"},
                 {"render in.wpe out.jpg --quality 101"},
                 {"replay in.wpe out.bmp"},
                 {"history in.wpb out.wpb"},
                 {"verify a.wpb b.wpb"},
                 {"info x.wpb --bogus"}};
    for (const auto& c : wrong) EXPECT_EQ(runCli(c.arguments).status, 2) << c.arguments;
}

// Follows one drawing through the commands in turn: events to document, document checked and
// described, its history exported, and that history replayed into a second document. ASSERT guards
// the steps whose output file the next step needs.
TEST_F(CliTest, ReplayVerifyHistoryAndInfoAgree) {
    const std::string events = writeDrawing("drawing.wpe");
    const std::string doc = path("drawing.wpb");

    TRun replay = runCli("replay " + events + " " + doc);
    ASSERT_EQ(replay.status, 0) << replay.out;

    TRun verify = runCli("verify " + doc);
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("match"), std::string::npos) << verify.out;

    TRun info = runCli("info " + doc);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("80 x 60"), std::string::npos) << info.out;
    // The three are the layer a new canvas starts with and the two that writeDrawing adds, the
    // last of which is the hidden one checked for next.
    EXPECT_NE(info.out.find("layers: 3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("hidden"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("BrushStroke(pen)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("no-export: no"), std::string::npos) << info.out;

    // The exported history replays into the same picture again.
    const std::string again = path("again.wpe");
    ASSERT_EQ(runCli("history " + doc + " " + again).status, 0);
    const std::string doc2 = path("again.wpb");
    ASSERT_EQ(runCli("replay " + again + " " + doc2).status, 0);
    EXPECT_EQ(runCli("verify " + doc2).status, 0);

    TRun eventInfo = runCli("info " + events);
    EXPECT_EQ(eventInfo.status, 0) << eventInfo.out;
    EXPECT_NE(eventInfo.out.find("valid: yes"), std::string::npos) << eventInfo.out;
}

TEST_F(CliTest, NewMakesABlankPictureAndNeverOverwrites) {
    const std::string doc = path("blank.wpb");
    TRun made = runCli("new " + doc + " 120 90");
    ASSERT_EQ(made.status, 0) << made.out;
    TRun info = runCli("info " + doc);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("canvas: 120 x 90"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("layers: 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("valid: yes"), std::string::npos) << info.out;
    EXPECT_EQ(runCli("verify " + doc).status, 0);

    // A second run must not replace the picture, whatever it holds by now.
    const auto before = fs::file_size(doc);
    // The arguments are valid and differ from the first run's, so the refusal can come only from
    // the existing file. That makes it status 1 and not 2.
    TRun again = runCli("new " + doc + " 40 40");
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_NE(again.out.find("exists already"), std::string::npos) << again.out;
    EXPECT_EQ(fs::file_size(doc), before);

    struct TWrong {
        const char* arguments;
    };
    // 5001 lies one past the largest side, as a width of 5000 is accepted in the event file test
    // below, and 0 lies one below the smallest. The other cases have a missing size, a wrong file
    // ending or a word for a number.
    const TWrong wrong[] = {{"new"},
                            {"new x.wpb 10"},
                            {"new x.bmp 10 10"},
                            {"new x.wpb 0 10"},
                            {"new x.wpb 10 5001"},
                            {"new x.wpb ten 10"}};
    for (const TWrong& c : wrong) {
        const std::string arguments = c.arguments;
        const size_t name = arguments.find("x.");
        // Moves the file into the test's folder, where the check after the loop looks for it. For
        // "new x.wpb 10" the name starts at 4, so "new " is kept and path() gets "x.wpb 10"; it
        // only joins text, so the size rides along behind the name. A bare "new" has no name and
        // passes unchanged.
        const std::string line = name == std::string::npos
                                     ? arguments
                                     : arguments.substr(0, name) + path(arguments.substr(name));
        EXPECT_EQ(runCli(line).status, 2) << line;
    }
    EXPECT_FALSE(fs::exists(path("x.wpb")));
}

TEST_F(CliTest, RenderWritesTheCompositeAtAScale) {
    const std::string events = writeDrawing("drawing.wpe");
    const std::string bmp = path("out.bmp");
    ASSERT_EQ(runCli("render " + events + " " + bmp + " --scale 2").status, 0);
    // A 24-bit BMP of 160 x 120: header fields at offsets 18 and 22.
    std::ifstream file(bmp, std::ios::binary);
    // 54 bytes are the 14-byte file header and the 40-byte info header of a plain BMP. A shorter
    // file sets the stream's fail state, which the ASSERT after the read catches.
    char header[54] = {};
    file.read(header, sizeof header);
    ASSERT_TRUE(file);
    EXPECT_EQ(header[0], 'B');
    int32_t width = 0, height = 0;
    // The fields sit at offsets that are not aligned for an int32_t, so they are copied out and
    // not read through a cast pointer. BMP stores them little-endian, so this expects a
    // little-endian machine. The positive height checked below also means rows stored bottom-up,
    // as a top-down BMP has a negative one.
    std::memcpy(&width, header + 18, 4);
    std::memcpy(&height, header + 22, 4);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);

    const std::string jpg = path("out.jpg");
    // The input here is the BMP just made, so this also covers render reading a finished image in
    // place of a drawing.
    ASSERT_EQ(runCli("render " + bmp + " " + jpg + " --quality 50").status, 0);
    EXPECT_GT(fs::file_size(jpg), 100u);
}

TEST_F(CliTest, BrokenAndMissingInputsAreRefused) {
    const std::string garbage = path("garbage.wpb");
    // The stream is a temporary, destroyed at the end of the statement, so the bytes are on file
    // before the CLI starts. The text opens with WPB2 so that the start alone must not be enough
    // to pass for a document.
    std::ofstream(garbage, std::ios::binary) << "WPB2 this is not really a document at all";
    const std::string truncated = path("cut.wpe");
    {
        const std::string events = writeDrawing("full.wpe");
        const auto size = fs::file_size(events);
        fs::copy_file(events, truncated);
        // Half the file is gone, its end mark included, so the reader meets the end of the data
        // while it still expects records.
        fs::resize_file(truncated, size / 2);
    }
    const std::string old = path("old.wpb");
    std::ofstream(old, std::ios::binary) << "WPB ";

    const struct {
        std::string arguments;
    } refused[] = {{"info " + garbage},
                   {"info " + truncated},
                   {"info " + old},
                   {"info " + path("missing.wpb")},
                   {"replay " + truncated + " " + path("x.wpb")},
                   {"render " + garbage + " " + path("x.bmp")},
                   {"verify " + garbage},
                   {"history " + garbage + " " + path("x.wpe")}};
    // Status 1 and some output are both needed: a crash would give another status, and a silent
    // refusal would leave the user without a reason.
    for (const auto& c : refused) {
        TRun run = runCli(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.out;
        EXPECT_FALSE(run.out.empty()) << c.arguments;
    }
    EXPECT_FALSE(fs::exists(path("x.wpb")));
    EXPECT_FALSE(fs::exists(path("x.bmp")));
}

// A scaled replay saves the history it applied: where the records hold the
// scaled values exactly, verify finds the document's history reproduces it;
// where they cannot (a pen of 4 pixels is 2.8 at 0.7, between two steps of
// its field), the document says its history may not be exported, and
// nothing claims a history that describes another picture.
TEST_F(CliTest, AScaledReplaySavesAHistoryOfThePictureItMade) {
    const std::string drawing = writeDrawing("drawing.wpe");
    // 40 x 30 with a pen of 10 pixels, which 0.7 keeps on its steps.
    TEventLog log;
    // At 0.7 the canvas becomes 28 x 21 and the pen 7 pixels wide, all whole numbers. The shared
    // drawing's pen of 4 becomes 2.8, which is why the exact case at 0.7 needs a drawing of its
    // own.
    log.PutNewCanvas(40, 30);
    TStroke pen;
    pen.SetKind(kBrushPen);
    pen.SetWidth(10);
    pen.SetColor(0x603020);
    log.BeginStrokeRecord(pen, 5, 5, 0.5f);
    for (int i = 1; i <= 8; ++i) log.AddStrokePoint(pen, 5.0f + i * 4, 5.0f + i * 3, 0.7f);
    log.EndStrokeRecord();
    log.PutFillRectangle(0, 3, 20, 17, 7, 0x2080C0);
    log.AppendEndMark();
    const std::string small = path("small.wpe");
    ASSERT_TRUE(log.SaveEventFile(small));

    const struct {
        const std::string* events;
        const char* scale;
        const char* size;
        // Whether the scaled records still describe the picture exactly, which picks the branch of
        // checks below.
        bool exact;
    } cases[] = {{&small, "0.7", "28 x 21", true},
                 {&drawing, "0.5", "40 x 30", true},
                 {&drawing, "2", "160 x 120", true},
                 {&drawing, "0.7", "56 x 42", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scale) + " " + c.size);
        const std::string doc = path("scaled.wpb");
        // Every case writes the same scaled.wpb, so this relies on replay replacing an existing
        // file, unlike new, which refuses to.
        ASSERT_EQ(runCli("replay " + *c.events + " " + doc + " --scale " + c.scale).status, 0);
        TRun info = runCli("info " + doc);
        EXPECT_NE(info.out.find(c.size), std::string::npos) << info.out;
        TRun verify = runCli("verify " + doc);
        // Holds for the inexact case too: verify fails there with status 1, but must not get there
        // by reporting a history that yields another picture.
        EXPECT_EQ(verify.out.find("differs"), std::string::npos) << verify.out;
        if (c.exact) {
            EXPECT_EQ(verify.status, 0) << verify.out;
            EXPECT_NE(verify.out.find("match"), std::string::npos) << verify.out;
            // Its history exported and replayed at 1 makes the same picture.
            const std::string history = path("scaled.wpe");
            ASSERT_EQ(runCli("history " + doc + " " + history).status, 0);
            const std::string again = path("again.wpb");
            ASSERT_EQ(runCli("replay " + history + " " + again).status, 0);
            EXPECT_EQ(runCli("verify " + again).status, 0);
            TRun againInfo = runCli("info " + again);
            EXPECT_NE(againInfo.out.find(c.size), std::string::npos) << againInfo.out;
        } else {
            EXPECT_EQ(verify.status, 1) << verify.out;
            EXPECT_NE(info.out.find("no-export: yes"), std::string::npos) << info.out;
            // The no-export mark has to be obeyed and not just shown, so the history command must
            // fail and leave no file behind.
            EXPECT_EQ(runCli("history " + doc + " " + path("none.wpe")).status, 1);
            EXPECT_FALSE(fs::exists(path("none.wpe")));
        }
    }
}

TEST_F(CliTest, ReplayRefusesAScaleBeyondTheCanvasLimit) {
    const std::string events = writeDrawing("drawing.wpe");
    // 80 x 60 at 90 gives 7200 x 5400. The width alone is past the 6000 that the event file test
    // below has refused, so the replay must stop before it writes a document.
    TRun run = runCli("replay " + events + " " + path("big.wpb") + " --scale 90");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_FALSE(fs::exists(path("big.wpb")));
}

// A named pipe (with no writer, so an ordinary open waits for ever) or a
// directory given as an input is refused at once, saying what it is.
TEST_F(CliTest, APipeOrADirectoryAsInputIsRefusedAtOnceSayingWhatItIs) {
    const std::string drawing = writeDrawing("drawing.wpe");
    for (const char* name : {"pipe.wpb", "pipe.wpe", "pipe.bmp"})
        ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0) << name;
    for (const char* name : {"folder.wpb", "folder.wpe", "folder.bmp"})
        fs::create_directory(path(name));
    const std::string out = path("out.bmp");
    const char* const notRegular = "not a regular file";
    // This longer text contains the shorter one above, so a directory is held to the stricter
    // wording, while a pipe only has to be called not a regular file.
    const char* const directory = "This is a directory, not a regular file.";
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"info " + path("pipe.wpb"), notRegular},
        {"info " + path("pipe.wpe"), notRegular},
        {"render " + path("pipe.wpb") + " " + out, notRegular},
        {"render " + path("pipe.wpe") + " " + out, notRegular},
        {"render " + path("pipe.bmp") + " " + out, notRegular},
        {"verify " + path("pipe.wpb"), notRegular},
        {"replay " + path("pipe.wpe") + " " + path("out.wpb"), notRegular},
        {"history " + path("pipe.wpb") + " " + path("out.wpe"), notRegular},
        {"info " + path("folder.wpb"), directory},
        {"info " + path("folder.wpe"), directory},
        {"render " + path("folder.wpb") + " " + out, directory},
        {"render " + path("folder.wpe") + " " + out, directory},
        {"render " + path("folder.bmp") + " " + out, directory},
        {"verify " + path("folder.wpb"), directory},
        {"replay " + path("folder.wpe") + " " + path("out.wpb"), directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The time limit is needed because opening a pipe for reading blocks until a writer
        // appears, and none ever does here. Through runCli such a run would hold up the whole test
        // program.
        const TLimitedRun run = runCliLimited(c.arguments);
        ASSERT_FALSE(run.FTimedOut) << "the run waited on its input";
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // The inputs do exist, so blaming a missing file would mislead the user.
        EXPECT_EQ(run.out.find("File not found"), std::string::npos) << run.out;
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(path("out.wpb")));
    EXPECT_FALSE(fs::exists(path("out.wpe")));
    // A regular file still goes through.
    EXPECT_EQ(runCliLimited("info " + drawing).status, 0);
}

// info calls an event file valid only when replay takes it: a canvas size
// replay refuses, in the first record or in a later one, makes it not valid.
TEST_F(CliTest, InfoCallsAnEventFileValidOnlyWhenReplayTakesIt) {
    // Builds an event file from whatever records the callback puts in, then adds the end mark.
    // What makes a file invalid is therefore its canvas size and not a missing end.
    const auto events = [&](const std::string& name, auto&& records) {
        TEventLog log;
        records(log);
        log.AppendEndMark();
        const std::string file = path(name);
        EXPECT_TRUE(log.SaveEventFile(file));
        return file;
    };
    const struct {
        std::string file;
        bool valid;
    } cases[] = {
        {events("fits.wpe", [](TEventLog& log) { log.PutNewCanvas(5000, 20); }), true},
        {events("wide.wpe", [](TEventLog& log) { log.PutNewCanvas(6000, 20); }), false},
        {events("empty.wpe", [](TEventLog& log) { log.PutNewCanvas(0, 20); }), false},
        {events("resized.wpe",
                [](TEventLog& log) {
                    log.PutNewCanvas(40, 30);
                    log.PutFillRectangle(0, 1, 1, 10, 10, 0x102030);
                    // The first record is fine here and the bad size comes third, so info can't
                    // settle the matter from the opening canvas alone. The resampled case does the
                    // same with another kind of record.
                    log.PutCanvasSize(7000, 30, 0);
                }),
         false},
        {events("resampled.wpe",
                [](TEventLog& log) {
                    log.PutNewCanvas(40, 30);
                    log.PutCanvasResolution(40, 9000);
                }),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TRun info = runCli("info " + c.file);
        const TRun replay = runCli("replay " + c.file + " " + path("out.wpb"));
        // Both commands are held to the same expected value, so the test fails if info and replay
        // ever disagree about a file.
        EXPECT_EQ(replay.status, c.valid ? 0 : 1) << replay.out;
        EXPECT_EQ(info.status, c.valid ? 0 : 1) << info.out;
        EXPECT_NE(info.out.find(c.valid ? "valid: yes" : "valid: no"), std::string::npos)
            << info.out;
        if (!c.valid) {
            EXPECT_NE(info.out.find("canvas size is out of range"), std::string::npos) << info.out;
        }
        // Clears the output of the valid case so that each replay starts without one. Removing a
        // file that isn't there is no error for fs::remove, so the refused cases need no check.
        fs::remove(path("out.wpb"));
    }
}

// An event file with a value no picture can hold (a blend mode beyond the
// four a document stores, a visibility flag other than 0 and 1, a line
// stroke's brush kind beyond the five brushes) is refused by replay, info and
// the other readers at that record, with its number and byte, and replay
// writes nothing: no file exists that info or verify would refuse.
TEST_F(CliTest, AValueNoPictureCanHoldStopsEveryReaderAtItsRecord) {
    TStroke pen;
    pen.SetKind(kBrushPen);
    pen.SetWidth(3);
    TEventLog head;
    head.PutNewCanvas(40, 30);  // 6 bytes
    head.PutAddLayer(0);        // 3 bytes
    head.PutFillRectangle(1, 2, 2, 10, 10, 0x336699);
    // This record must stay the last in head, because its bytes are cut from the end of the log
    // below. With four sound records here, the bad one added to them is always record 5.
    head.PutLineStroke(pen, 1, 1, 30, 20);
    const std::vector<uint8_t> prefix(head.FLog.Memory(),
                                      head.FLog.Memory() + head.FLog.WritePos());
    // Takes a copy of the whole LineStroke record, the last 29 bytes of the log. The count must
    // follow if the record's length ever changes, or the copy would start in the middle of a
    // record.
    std::vector<uint8_t> line(head.FLog.Memory() + head.FLog.WritePos() - 29,
                              head.FLog.Memory() + head.FLog.WritePos());
    // The brush kind comes right after the record's first two bytes and the brush block. Only the
    // copy is changed, so the same record inside prefix stays valid.
    line[2 + TEventLog::BrushBlockSize] = 9;  // the brush kind
    // 4 for the blend mode and 2 for the flag are the first values beyond their ranges, so they
    // catch a limit that is off by one. 99, 200 and 9 lie further out.
    const struct {
        const char* name;
        std::vector<uint8_t> record;
        const char* reason;
    } cases[] = {
        {"mode99",
         {0x14, 0x01, 1, 99},
         "the blend mode 99 of the SetLayerMode record lies outside 0..3"},
        {"mode4",
         {0x14, 0x01, 0, 4},
         "the blend mode 4 of the SetLayerMode record lies outside 0..3"},
        {"newlayer",
         {0x00, 0x01, 200},
         "the blend mode 200 of the AddLayer record lies outside 0..3"},
        {"visible",
         {0x12, 0x01, 1, 2},
         "the visibility flag 2 of the SetLayerVisible record lies outside 0..1"},
        {"line", line, "the brush kind 9 of the LineStroke record lies outside 0..4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = prefix;
        bytes.insert(bytes.end(), c.record.begin(), c.record.end());
        // Something after it, which no reader may take either.
        bytes.insert(bytes.end(), {0x13, 0x01, 0, 10, 0xFF, 0xFF});
        const std::string events = path(std::string(c.name) + ".wpe");
        {
            // The inner block closes the stream, so all bytes are written out before the CLI opens
            // the file.
            std::ofstream file(events, std::ios::binary);
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        // Records are counted from 1, and the offset is the bad record's first byte, which equals
        // the length of everything sound before it.
        const std::string where =
            "record 5 at byte " + std::to_string(prefix.size()) + ": " + c.reason;
        const std::string doc = path(std::string(c.name) + ".wpb");
        const TRun replay = runCli("replay " + events + " " + doc);
        EXPECT_EQ(replay.status, 1) << replay.out;
        EXPECT_NE(replay.out.find(where), std::string::npos) << replay.out;
        EXPECT_FALSE(fs::exists(doc)) << "nothing is written";
        // No document was written, so verify has to fail on a missing file.
        EXPECT_EQ(runCli("verify " + doc).status, 1);
        const TRun info = runCli("info " + events);
        EXPECT_EQ(info.status, 1) << info.out;
        EXPECT_NE(info.out.find("valid: no: " + where), std::string::npos) << info.out;
        const TRun json = runCli("info --json " + events);
        EXPECT_NE(json.out.find("\"offset\": " + std::to_string(prefix.size())), std::string::npos)
            << json.out;
        const TRun render = runCli("render " + events + " " + path("out.png"));
        EXPECT_EQ(render.status, 1) << render.out;
        EXPECT_FALSE(fs::exists(path("out.png")));
        // Up to the record before, the same drawing replays and verifies.
        std::vector<uint8_t> sound = prefix;
        // Only the end mark is added, so this file differs from the refused one by the bad record
        // and what followed it. Its success shows that the four records before were not the cause.
        sound.insert(sound.end(), {0xFF, 0xFF});
        const std::string soundEvents = path(std::string(c.name) + "-sound.wpe");
        {
            std::ofstream file(soundEvents, std::ios::binary);
            file.write(reinterpret_cast<const char*>(sound.data()),
                       static_cast<std::streamsize>(sound.size()));
        }
        ASSERT_EQ(runCli("replay " + soundEvents + " " + doc).status, 0);
        EXPECT_EQ(runCli("verify " + doc).status, 0);
        const TRun docInfo = runCli("info " + doc);
        EXPECT_NE(docInfo.out.find("valid: yes"), std::string::npos) << docInfo.out;
    }
}

// A save the system refuses says why, and speaks of a previous file kept only
// when there was one (which is then unchanged). The file-size limit makes the
// write fail as a full disk would, for root too.
TEST_F(CliTest, AFailedSaveGivesTheReasonAndAKeptFileOnlyWhenThereWasOne) {
    const std::string drawing = writeDrawing("drawing.wpe");
    const std::string old = path("old.bmp");
    std::ofstream(old, std::ios::binary) << "old picture";
    const std::string oldDocument = path("old.wpb");
    std::ofstream(oldDocument, std::ios::binary) << "old document";
    const std::string fifo = path("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const char* const kept = "The previous file has been kept as it was.";
    // The system's own text for the error is used, so the test doesn't depend on how a platform
    // words it.
    const char* const tooLarge = std::strerror(EFBIG);
    // A limit of 64 bytes is far below what the picture needs: 80 x 60 at 24 bits is 14400 bytes
    // of pixels and 54 of headers. The write can begin but not finish. A limit of 0 sets none, and
    // those cases fail because of the target itself.
    const struct {
        std::string arguments;
        rlim_t fileSizeLimit;
        const char* reason;
        bool keptFile;
    } cases[] = {
        {"render " + drawing + " " + old, 64, tooLarge, true},
        {"render " + drawing + " " + path("new.bmp"), 64, tooLarge, false},
        {"render " + drawing + " " + path("new.jpg"), 64, tooLarge, false},
        {"replay " + drawing + " " + oldDocument, 64, tooLarge, true},
        {"replay " + drawing + " " + path("new.wpb"), 64, tooLarge, false},
        {"render " + drawing + " " + path("no/such/folder/x.bmp"), 0, std::strerror(ENOENT), false},
        {"render " + drawing + " " + fifo, 0, "not a regular file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The limited run also covers the pipe as an output, since opening one for writing blocks
        // while nobody reads from it.
        const TLimitedRun run = runCliLimited(c.arguments, c.fileSizeLimit);
        ASSERT_FALSE(run.FTimedOut);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("could not be saved (" + std::string(c.reason) + ")"),
                  std::string::npos)
            << run.out;
        // Compares in both directions: the sentence must appear where a file was there before and
        // must be absent where there was none.
        EXPECT_EQ(run.out.find(kept) != std::string::npos, c.keptFile) << run.out;
    }
    // The contents are compared and not only the message, so a save that cut the old file short
    // and still claimed to have kept it would be caught.
    std::ifstream oldFile(old, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(oldFile), {}), "old picture");
    std::ifstream oldDocumentFile(oldDocument, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(oldDocumentFile), {}), "old document");
    EXPECT_FALSE(fs::exists(path("new.bmp")));
    EXPECT_FALSE(fs::exists(path("new.wpb")));
    // Nothing but what the test made is left in the folder: no temporaries.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    // The four are drawing.wpe, old.bmp, old.wpb and pipe.bmp. The count also covers new.jpg,
    // which is not checked by name above. A case that sets up another file has to raise it.
    EXPECT_EQ(entries, 4u);
}

}  // namespace
