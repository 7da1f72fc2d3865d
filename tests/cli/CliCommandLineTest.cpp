// quillora-cli as a Unix tool: a table of command lines run against the
// built program, each with its exit status and the first lines of stdout
// and stderr apart; round trips through standard input and output and
// through PNG; info --json parsed back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/EventLog.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a program that wrote
// nothing shows up as a failed comparison. Binary mode keeps the bytes as they are, which the PNG,
// BMP and document checks need.
std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Text without a newline is returned whole, because find then gives npos and substr takes that as
// "to the end". Empty text gives an empty line.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// FStatus stays -1 unless the command ended by exiting, so it cannot be mistaken for one of the
// exit statuses the tests expect.
struct TOutcome {
    int FStatus = -1;
    std::string FOut;
    std::string FErr;
};

// The pictures every case may name, made once in a folder of their own.
class TFixtureFiles {
public:
    fs::path FDir;
    // The keys include both braces, so "{broken}" does not match inside "{brokenOffset}" and the
    // order of replacement does not matter for such pairs.
    std::map<std::string, std::string> FNames;  // placeholder -> text

    // FDir has to be set first, since at() and Run() build their paths from it. The constructor
    // must not call files() or expectLine(): the static object in files() is still being made at
    // this point, and entering it again is undefined.
    TFixtureFiles() {
        char pattern[] = "/tmp/quillora-cli-line-XXXXXX";
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array and not a string literal.
        FDir = ::mkdtemp(pattern);
        // A drawing whose canvas shrinks from 48 x 40 to 30 x 25 on the way.
        TEventLog log;
        // The log holds six records when it is finished: new canvas, added layer, one stroke,
        // filled rectangle, canvas size and end mark. The JSON test counts on that number, and on
        // the stroke being one record however many points it has.
        log.PutNewCanvas(48, 40);
        log.PutAddLayer(0);
        TStroke pen;
        pen.SetKind(kBrushPen);
        pen.SetWidth(3);
        pen.SetColor(0x2040C0);
        pen.SetLayer(1);
        log.BeginStrokeRecord(pen, 4, 4, 0.5f);
        // The points run from (7, 6) at i = 1 to (34, 24) at i = 10; the point after the loop ends
        // the stroke at (40, 30), outside the later 30 x 25 canvas.
        for (int i = 1; i <= 10; ++i) log.AddStrokePoint(pen, 4.0f + i * 3, 4.0f + i * 2, 0.8f);
        log.AddStrokePoint(pen, 40, 30, 0.0f);
        log.EndStrokeRecord();
        log.PutFillRectangle(0, 2, 20, 20, 10, 0xC08040);
        log.PutCanvasSize(30, 25, 0);
        log.AppendEndMark();
        EXPECT_TRUE(log.SaveEventFile(at("drawing.wpe")));
        fs::copy_file(at("drawing.wpe"), at("drawing-without-extension"));

        // An unknown record kind as the third record.
        TEventLog start;
        start.PutNewCanvas(20, 20);
        start.PutAddLayer(0);
        std::string broken(reinterpret_cast<const char*>(start.FLog.Memory()),
                           static_cast<size_t>(start.FLog.WritePos()));
        // Taken before the bad kind is appended, the length is the byte at which record 3 starts.
        // Error messages and JSON are compared with this value, so the test does not depend on how
        // long the first two records are.
        FNames["{brokenOffset}"] = std::to_string(broken.size());
        // The bytes are little-endian: 0xE7 + 0x03 * 256 = 231 + 768 = 999. The explicit length of
        // 4 is needed because the text holds zero bytes, at which a plain C string would end.
        broken += std::string("\xE7\x03\x00\x00", 4);  // kind 999
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any program reads it.
        std::ofstream(at("broken.wpe"), std::ios::binary) << broken;

        // A later record asks for a canvas beyond the limit.
        TEventLog large;
        large.PutNewCanvas(40, 30);
        large.PutFillRectangle(0, 1, 1, 10, 10, 0x102030);
        // The write position is read between the second and third records, so it is the offset of
        // the canvas size record that asks for 7000 pixels, where the limit is 5000.
        FNames["{largeOffset}"] = std::to_string(large.FLog.WritePos());
        large.PutCanvasSize(7000, 30, 0);
        large.AppendEndMark();
        EXPECT_TRUE(large.SaveEventFile(at("too-large.wpe")));

        writeAlphaBitmap(at("alpha.bmp"));
        std::ofstream(at("not-a-picture"), std::ios::binary) << "plain text, no picture\n";
        // Several cases need a finished document: one gives made.wpb to replay as the wrong kind
        // of input, another checks that new refuses to write over it. Run() works here because it
        // needs FDir but none of the placeholders filled in below.
        Run("replay " + at("drawing.wpe") + " " + at("made.wpb"));
        FNames["{dir}"] = FDir.string();
        FNames["{drawing}"] = at("drawing.wpe");
        FNames["{noext}"] = at("drawing-without-extension");
        FNames["{broken}"] = at("broken.wpe");
        FNames["{alpha}"] = at("alpha.bmp");
        FNames["{large}"] = at("too-large.wpe");
        FNames["{sample}"] = SamplePath();
    }
    // This runs at program exit, as the object is a static. The error_code overload keeps a failed
    // removal from throwing out of a destructor.
    ~TFixtureFiles() {
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
    }

    std::string at(const std::string& name) const { return (FDir / name).string(); }

    // Works on its own copy of the text and replaces every occurrence of each key. The search goes
    // on behind the inserted value, so a value that happened to contain its own key could not make
    // the loop endless.
    std::string Expand(std::string text) const {
        for (const auto& [key, value] : FNames) {
            for (size_t at = text.find(key); at != std::string::npos;
                 at = text.find(key, at + value.size()))
                text.replace(at, key.size(), value);
        }
        return text;
    }

    // Runs the program with stdout and stderr into files of their own and
    // stdin from the given file (or /dev/null).
    TOutcome Run(const std::string& arguments, const std::string& input = "/dev/null") const {
        // Both files are reused by each run, so the outcome is read into memory before returning
        // and a later run cannot change an earlier TOutcome.
        const std::string out = at("stdout"), err = at("stderr");
        // The arguments are put in unquoted so that the shell splits them into words; a path with
        // spaces passed through them would fall apart. Only the three redirection paths are
        // quoted.
        const std::string command = std::string(QUILLORA_CLI) + " " + arguments + " <'" + input +
                                    "' >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        TOutcome outcome;
        // system() returns a wait status, not the exit code itself, so the macros must unpack it
        // before it is compared with 0, 1 or 2.
        outcome.FStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.FOut = fileText(out);
        outcome.FErr = fileText(err);
        return outcome;
    }

    // The ".." parts are folded as text, without looking at the disk: a/tests/data/../../samples
    // becomes a/samples. The case for the sample compares the path printed by info with this same
    // string.
    static std::string SamplePath() {
        return (fs::path(QUILLORA_TEST_DATA) / ".." / ".." / "samples" / "lighthouse.wpe")
            .lexically_normal()
            .string();
    }

private:
    // A 2 x 2 BMP of 32 bits a pixel whose fourth bytes hold alpha.
    static void writeAlphaBitmap(const std::string& path) {
        // 54 bytes of headers (14 for the file, 40 for the picture) and 16 of pixels. Whatever is
        // not set below stays zero, including the compression field, which means uncompressed.
        // Rows of 32-bit pixels need no padding.
        uint8_t bytes[54 + 16] = {'B', 'M'};
        // BMP fields are little-endian, so the lowest byte goes first whatever the byte order of
        // the machine running the test.
        auto put32 = [&](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        put32(2, sizeof bytes);
        put32(10, 54);
        put32(14, 40);
        put32(18, 2);
        put32(22, 2);
        // The plane count and the bits per pixel are 16-bit fields; setting the low byte is
        // enough, as the high byte is already zero.
        bytes[26] = 1;
        bytes[28] = 32;
        // Stored low byte first, 0x80204080 gives blue 0x80, green 0x40, red 0x20 and alpha 0x80.
        // Adding p changes blue alone, 0x80 to 0x83, so the four pixels differ while each keeps a
        // half-transparent alpha.
        for (int p = 0; p < 4; ++p) put32(54 + 4 * p, 0x80204080u + p);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
};

// The folder is made on the first call, inside a running test, and then shared by the tests of
// this process. Tests that write to it must therefore use names of their own or remove the old
// file first.
const TFixtureFiles& files() {
    static const TFixtureFiles made;
    return made;
}

// An expected line: exact, or, ending in "*", a prefix. Placeholders in
// braces name the fixture's files.
void expectLine(const std::string& want, const std::string& got, const char* stream) {
    const std::string expanded = files().Expand(want);
    if (!expanded.empty() && expanded.back() == '*') {
        const std::string prefix = expanded.substr(0, expanded.size() - 1);
        // An output shorter than the prefix fails too, since substr then returns just what is
        // there. The stream name tells which of the two comparisons failed.
        EXPECT_EQ(got.substr(0, prefix.size()), prefix) << stream;
    } else {
        EXPECT_EQ(got, expanded) << stream;
    }
}

struct TLineCase {
    const char* FName;
    const char* FArguments;
    int FStatus;
    const char* FOut;  // the first line of stdout ("" for none)
    const char* FErr;  // the first line of stderr ("" for none)
};

// A failing case shows its command line rather than its bytes.
void PrintTo(const TLineCase& c, std::ostream* out) {
    *out << "quillora-cli " << c.FArguments;
}

// Status 0 is success, 1 a command that was understood but failed on its input or surroundings,
// and 2 a wrong command line, which leaves stdout empty. The table is built before the fixture
// exists, which is why paths and offsets appear as placeholders. The host case with port 0 lets
// the system pick a free port, so its line can be checked up to the number only.
const TLineCase lineCases[] = {
    {"VersionLine", "--version", 0, "quillora-cli *", ""},
    {"OverallHelp", "--help", 0, "usage: quillora-cli COMMAND [ARGS]", ""},
    {"HelpCommandForOneCommand", "help render", 0,
     "usage: quillora-cli render [--scale S] [--quality Q] [--format F] IN OUT", ""},
    {"RenderHelp", "render --help", 0,
     "usage: quillora-cli render [--scale S] [--quality Q] [--format F] IN OUT", ""},
    {"ReplayHelp", "replay -h", 0, "usage: quillora-cli replay [--scale S] IN.wpe OUT.wpb", ""},
    {"HistoryHelp", "history --help", 0, "usage: quillora-cli history IN.wpb OUT.wpe", ""},
    {"VerifyHelp", "verify --help", 0, "usage: quillora-cli verify IN.wpb", ""},
    {"NewHelp", "new --help", 0,
     "usage: quillora-cli new --width W --height H [--paper RRGGBB] OUT.wpb", ""},
    {"InfoHelp", "info --help", 0, "usage: quillora-cli info [--json] FILE", ""},
    {"HostHelp", "host --help", 0, "usage: quillora-cli host [options]", ""},
    {"JoinHelp", "join --help", 0, "usage: quillora-cli join [options]", ""},
    {"HelpForAnUnknownCommand", "help paint", 2, "", "quillora-cli: unknown command 'paint'"},
    {"UnknownCommand", "paint", 2, "", "quillora-cli: unknown command 'paint'"},
    {"NoCommand", "", 2, "", "usage: quillora-cli COMMAND [ARGS]"},
    {"UnknownOption", "render --bogus {drawing} {dir}/x.bmp", 2, "",
     "quillora-cli: unknown option '--bogus' (see 'quillora-cli render --help')"},
    {"MissingArgument", "render {drawing}", 2, "",
     "usage: quillora-cli render [--scale S] [--quality Q] [--format F] IN OUT"},
    {"OptionWithoutItsValue", "render {drawing} {dir}/x.bmp --scale", 2, "",
     "quillora-cli: --scale needs a value (S)"},
    {"LimitsInPlainNumbers", "render --scale=abc {drawing} {dir}/x.bmp", 2, "",
     "quillora-cli: --scale takes a number from 0.01 to 100"},
    {"WholeNumberLimits", "render --quality=101 {drawing} {dir}/x.jpg", 2, "",
     "quillora-cli: --quality takes a whole number from 1 to 100"},
    {"FlagGivenAValue", "info --json=yes {drawing}", 2, "", "quillora-cli: --json takes no value"},
    {"OutputWithoutAnExtension", "render {drawing} {dir}/picture", 2, "",
     "quillora-cli: cannot tell the format of '{dir}/picture' from its name: give --format (wpb, "
     "wpe, bmp, jpg or png)"},
    {"UnknownFormat", "render --format gif {drawing} {dir}/x.gif", 2, "",
     "quillora-cli: --format takes wpb, wpe, bmp, jpg or png, not 'gif'"},
    {"StandardOutputNeedsAFormat", "render {drawing} -", 2, "",
     "quillora-cli: cannot tell the format of '-' from its name: give --format (wpb, wpe, bmp, "
     "jpg or png)"},
    {"ScaleAsOneWord", "render --scale=2 {drawing} {dir}/scaled.png", 0, "", ""},
    {"FormatDecidesOverTheName", "render --format png {drawing} {dir}/written-as-png", 0, "", ""},
    {"OptionsEndAtDoubleDash", "info -- {drawing}", 0, "file: {drawing}", ""},
    {"EventFileWithoutExtension", "info {noext}", 0, "file: {noext}", ""},
    {"BrokenEventFileSaysWhere", "info {broken}", 1, "file: {broken}",
     "quillora-cli: The data is unsafe, so the import has been cancelled! ({broken}: record 3 at "
     "byte {brokenOffset}: unknown record kind 999)"},
    {"BrokenEventFileOnReplay", "replay {broken} {dir}/broken.wpb", 1, "",
     "quillora-cli: The data is unsafe, so the import has been cancelled! ({broken}: record 3 at "
     "byte {brokenOffset}: unknown record kind 999)"},
    {"CanvasBeyondTheLimit", "render {large} {dir}/large.png", 1, "",
     "error: The canvas size is out of range (1 to 5000 pixels on each side). The operation has "
     "been cancelled. (7000 x 30)"},
    {"DocumentWhereAnEventFileBelongs", "replay {dir}/made.wpb {dir}/again.wpb", 1, "",
     "quillora-cli: '{dir}/made.wpb' is a document, not an event file"},
    {"EventFileWhereADocumentBelongs", "verify {drawing}", 1, "",
     "quillora-cli: '{drawing}' is an event file, not a document"},
    {"MissingInput", "info {dir}/missing.wpe", 1, "",
     "quillora-cli: File not found! ({dir}/missing.wpe)"},
    {"NotAPicture", "info {dir}/not-a-picture", 1, "",
     "quillora-cli: Unknown file format! ({dir}/not-a-picture)"},
    {"NewWithOptions", "new --width 30 --height 20 --paper 336699 {dir}/new.wpb", 0, "", ""},
    {"NewInTheOlderForm", "new {dir}/new.wpb 30 20", 0, "", ""},
    {"NewNeverReplacesAFile", "new {dir}/made.wpb 30 20", 1, "",
     "quillora-cli: '{dir}/made.wpb' exists already; a new picture is only written to a new "
     "file"},
    {"NewWithoutItsHeight", "new --width 30 {dir}/x.wpb", 2, "",
     "quillora-cli: new needs --width, --height and one output file"},
    {"NewWithABadPaper", "new --width=30 --height=20 --paper=12345G {dir}/x.wpb", 2, "",
     "quillora-cli: --paper takes a colour as six hexadecimal digits RRGGBB, not '12345G'"},
    {"AlphaOfA32BitBitmap", "info {alpha}", 0, "file: {alpha}", ""},
    {"SampleDrawingIsValid", "info {sample}", 0, "file: {sample}", ""},
    {"PasswordNeverOnTheCommandLine", "host --password=x", 2, "",
     "quillora-cli: the password is read from an environment variable or a file, never from the "
     "command line (see --password-env and --password-file)"},
    {"HostFlagGivenAValue", "host --until-drawn=yes", 2, "",
     "quillora-cli: --until-drawn takes no value"},
    {"HostWithoutPasswordIsWarned", "host --bind 127.0.0.1 --port 0 --duration 0.1", 0,
     "hosting on port *",
     "quillora-cli: warning: no password is set, so anyone who reaches this port can join (see "
     "--password-env and --password-file)"},
    {"HostOnAnAddressItCannotBind", "host --bind 192.0.2.1 --port 0 --duration 0.1", 1, "",
     "quillora-cli: warning: no password is set*"},
};

class CliLineTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(CliLineTest, ExitStatusAndFirstLines) {
    const TLineCase& c = GetParam();
    // These are the arguments before expansion, so the search below looks for the placeholder text
    // itself. Two cases write new.wpb, and the second would be refused if the first one's file
    // were still there.
    const std::string arguments = c.FArguments;
    // Each new picture is written afresh: new never replaces a file.
    if (arguments.find("{dir}/new.wpb") != std::string::npos) {
        std::error_code ignored;
        fs::remove(files().at("new.wpb"), ignored);
    }
    const TOutcome run = files().Run(files().Expand(arguments));
    // The checks are EXPECT and not ASSERT, so a wrong status still lets both first lines be
    // compared and reported.
    EXPECT_EQ(run.FStatus, c.FStatus) << run.FOut << run.FErr;
    expectLine(c.FOut, firstLine(run.FOut), "stdout");
    expectLine(c.FErr, firstLine(run.FErr), "stderr");
}

INSTANTIATE_TEST_SUITE_P(CommandLines, CliLineTest, ::testing::ValuesIn(lineCases),
                         [](const ::testing::TestParamInfo<TLineCase>& info) {
                             // GoogleTest takes this as part of the test's name, so every FName
                             // must be unique and made of letters, digits and underscores.
                             return std::string(info.param.FName);
                         });

// ---- A small JSON reader, enough for info --json ----

struct TJson {
    // The type tells which one of the fields below was filled; the others keep their defaults. A
    // value nothing was read into is Null.
    enum class TType { Null, Bool, Number, String, Array, Object } FType = TType::Null;
    bool FBool = false;
    double FNumber = 0;
    std::string FString;
    std::vector<TJson> FArray;
    std::map<std::string, TJson> FObject;

    // A missing key, or a lookup in something that is not an object, gives a shared Null value.
    // Chains such as broken["error"]["record"] therefore cannot throw, and what is absent reads as
    // 0, false or an empty string.
    const TJson& operator[](const std::string& key) const {
        static const TJson none;
        const auto found = FObject.find(key);
        return found == FObject.end() ? none : found->second;
    }
};

// A recursive-descent reader with one cursor, FPos, that every helper moves forward. It keeps a
// reference to the text, so the string must outlive the reader, and one reader serves for one
// Read().
class TJsonReader {
public:
    explicit TJsonReader(const std::string& text) : FText(text) {}

    // False when the text is not exactly one JSON value.
    bool Read(TJson& value) {
        if (!value_(value)) return false;
        // White space after the value is allowed, such as the newline that ends the program's
        // output; anything else there leaves the cursor short of the end and fails.
        space();
        return FPos == FText.size();
    }

private:
    void space() {
        while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    }
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        // The cursor moves only on a match, so the caller can try one word after another from the
        // same place. Near the end of the text compare sees fewer characters and reports a
        // difference.
        if (FText.compare(FPos, n, word) != 0) return false;
        FPos += n;
        return true;
    }
    bool string_(std::string& out) {
        // Reading at FPos == size() is defined for a const string and gives a zero character, so
        // text that ends where a string should begin is refused here.
        if (FText[FPos] != '"') return false;
        ++FPos;
        while (FPos < FText.size() && FText[FPos] != '"') {
            char c = FText[FPos++];
            if (c == '\\') {
                if (FPos >= FText.size()) return false;
                c = FText[FPos++];
                if (c == 'u') {
                    if (FPos + 4 > FText.size()) return false;
                    c = static_cast<char>(std::stoi(FText.substr(FPos, 4), nullptr, 16));
                    FPos += 4;
                } else if (c == 'n') {
                    c = '\n';
                }
            }
            out += c;
        }
        // The loop also stops at the end of the text; without this test an unclosed string would
        // be accepted.
        if (FPos >= FText.size()) return false;
        ++FPos;
        return true;
    }
    bool value_(TJson& value) {
        space();
        if (FPos >= FText.size()) return false;
        const char c = FText[FPos];
        if (c == '{') {
            value.FType = TJson::TType::Object;
            ++FPos;
            space();
            // The empty object is handled apart because the loop below insists on a key. For the
            // same reason a comma directly before the closing brace is refused.
            if (FPos < FText.size() && FText[FPos] == '}') return ++FPos, true;
            for (;;) {
                space();
                std::string key;
                if (!string_(key)) return false;
                space();
                if (FPos >= FText.size() || FText[FPos++] != ':') return false;
                // The entry is created first and then filled in place by the recursive call, so
                // nested objects are not copied.
                if (!value_(value.FObject[key])) return false;
                space();
                if (FPos >= FText.size()) return false;
                if (FText[FPos] == ',') {
                    ++FPos;
                    continue;
                }
                return FText[FPos++] == '}';
            }
        }
        if (c == '[') {
            value.FType = TJson::TType::Array;
            ++FPos;
            space();
            if (FPos < FText.size() && FText[FPos] == ']') return ++FPos, true;
            for (;;) {
                // The element is added before it is read. Nested arrays grow their own FArray, so
                // the reference from back() stays valid during the recursive call.
                value.FArray.emplace_back();
                if (!value_(value.FArray.back())) return false;
                space();
                if (FPos >= FText.size()) return false;
                if (FText[FPos] == ',') {
                    ++FPos;
                    continue;
                }
                return FText[FPos++] == ']';
            }
        }
        if (c == '"') {
            value.FType = TJson::TType::String;
            return string_(value.FString);
        }
        if (literal("true") || literal("false")) {
            value.FType = TJson::TType::Bool;
            // The cursor now stands just behind the word. "true" ends in "ue" and "false" in "se",
            // so the last but one letter tells them apart.
            value.FBool = FText[FPos - 1] == 'e' && FText[FPos - 2] == 'u';
            return true;
        }
        // Nothing is set, since a fresh value is Null already.
        if (literal("null")) return true;
        size_t used = 0;
        try {
            // stod stops at the first character that is not part of the number and reports the
            // length: for "30,..." it gives 30 and used = 2. It throws when there is no number at
            // all, which the handler turns into an ordinary refusal.
            value.FNumber = std::stod(FText.substr(FPos), &used);
        } catch (...) {
            return false;
        }
        value.FType = TJson::TType::Number;
        FPos += used;
        return true;
    }

    const std::string& FText;
    size_t FPos = 0;
};

// The status is a parameter because info prints its JSON for a faulty event file as well, while
// exiting with 1. If the text cannot be read, the test is marked as failed and goes on with
// whatever was parsed.
TJson infoJson(const std::string& arguments, int wantStatus,
               const std::string& input = "/dev/null") {
    const TOutcome run = files().Run("info --json " + arguments, input);
    EXPECT_EQ(run.FStatus, wantStatus) << run.FErr;
    TJson json;
    EXPECT_TRUE(TJsonReader(run.FOut).Read(json)) << run.FOut;
    // Read() accepts the text with or without a final newline, so the newline is checked
    // separately.
    EXPECT_EQ(run.FOut.back(), '\n');
    return json;
}

TEST(CliJsonTest, InfoJsonReadsBackWithTheDocumentedKeys) {
    const TFixtureFiles& f = files();
    // The event file's canvas is where its replay ends, not its first record.
    const TJson events = infoJson(f.at("drawing.wpe"), 0);
    EXPECT_EQ(events["type"].FString, "event file");
    EXPECT_EQ(events["width"].FNumber, 30);
    EXPECT_EQ(events["height"].FNumber, 25);
    EXPECT_TRUE(events["valid"].FBool);
    EXPECT_EQ(events["record_kinds"]["CanvasSize"].FNumber, 1);
    EXPECT_EQ(events["record_kinds"]["BrushStroke(pen)"].FNumber, 1);
    EXPECT_EQ(events["records"].FNumber, 6);
    EXPECT_EQ(events["file"].FString, f.at("drawing.wpe"));

    const TJson broken = infoJson(f.at("broken.wpe"), 1);
    EXPECT_FALSE(broken["valid"].FBool);
    EXPECT_EQ(broken["error"]["record"].FNumber, 3);
    // JSON numbers are held as double, so the recorded offset is converted to the same type; whole
    // numbers of this size are exact in it.
    EXPECT_EQ(broken["error"]["offset"].FNumber, std::stod(f.FNames.at("{brokenOffset}")));
    EXPECT_EQ(broken["error"]["reason"].FString, "unknown record kind 999");

    const TJson large = infoJson(f.at("too-large.wpe"), 1);
    EXPECT_FALSE(large["valid"].FBool);
    EXPECT_EQ(large["error"]["record"].FNumber, 3);
    EXPECT_EQ(large["error"]["offset"].FNumber, std::stod(f.FNames.at("{largeOffset}")));
    const TOutcome replay = f.Run("replay " + f.at("too-large.wpe") + " " + f.at("large.wpb"));
    EXPECT_EQ(replay.FStatus, 1);
    // The position is looked for anywhere in stderr, not in its first line alone, and must name
    // the same record and byte as the JSON did.
    EXPECT_NE(replay.FErr.find("(" + f.at("too-large.wpe") + ": record 3 at byte " +
                               f.FNames.at("{largeOffset}") + ")"),
              std::string::npos)
        << replay.FErr;

    const std::string doc = f.at("json.wpb");
    std::error_code ignored;
    // Removing the file first makes sure that the document examined below comes from this replay.
    fs::remove(doc, ignored);
    ASSERT_EQ(f.Run("replay " + f.at("drawing.wpe") + " " + doc).FStatus, 0);
    const TJson document = infoJson(doc, 0);
    EXPECT_EQ(document["type"].FString, "document");
    EXPECT_EQ(document["width"].FNumber, 30);
    // This one is an ASSERT because the next lines index the second layer, which would be out of
    // bounds in a shorter array.
    ASSERT_EQ(document["layers"].FArray.size(), 2u);
    EXPECT_EQ(document["layers"].FArray[1]["mode"].FString, "multiply");
    EXPECT_TRUE(document["layers"].FArray[1]["visible"].FBool);
    EXPECT_EQ(document["paper"].FString, "FFFFFF");
    EXPECT_FALSE(document["no_export"].FBool);
    // The size itself is not fixed by the test. Checking the type still notices a missing key,
    // since that would be Null.
    EXPECT_EQ(document["history_bytes"].FType, TJson::TType::Number);

    // A 32-bit BMP with alpha is read as opaque, and info says so.
    const TJson alpha = infoJson(f.at("alpha.bmp"), 0);
    EXPECT_EQ(alpha["type"].FString, "bmp");
    EXPECT_TRUE(alpha["alpha_ignored"].FBool);
    EXPECT_EQ(alpha["width"].FNumber, 2);
    const TOutcome text = f.Run("info " + f.at("alpha.bmp"));
    EXPECT_NE(text.FOut.find("alpha ignored"), std::string::npos) << text.FOut;

    // With "-" the program has no file name to report or to judge the format by. The height of 25
    // shows that the piped event file was replayed to its end.
    const TJson fromStandardInput = infoJson("-", 0, f.at("drawing.wpe"));
    EXPECT_EQ(fromStandardInput["file"].FString, "standard input");
    EXPECT_EQ(fromStandardInput["height"].FNumber, 25);
}

// The same picture through pipes and through files, in PNG and in BMP,
// comes out with the same pixels.
TEST(CliRoundTripTest, StandardInputAndOutputAndPngKeepThePixels) {
    const TFixtureFiles& f = files();
    const std::string cli = QUILLORA_CLI;
    const fs::path dir = f.FDir / "round-trip";
    fs::create_directories(dir);
    auto at = [&](const char* name) { return (dir / name).string(); };

    // Reference: file in, file out.
    ASSERT_EQ(f.Run("render " + f.at("drawing.wpe") + " " + at("direct.bmp")).FStatus, 0);
    // replay - - | render - - | render - png | render png bmp.
    const std::string pipeline = cli + " replay - - <'" + f.at("drawing.wpe") + "' | " + cli +
                                 " render --format=png - - | " + cli + " render - " +
                                 at("piped.png") + " && " + cli + " render " + at("piped.png") +
                                 " " + at("piped.bmp");
    // A shell pipeline has the status of its last stage, so a failure further up shows through the
    // later stages or the comparisons below.
    ASSERT_EQ(std::system(pipeline.c_str()), 0) << pipeline;
    // A PNG file starts with the byte 0x89, followed by these three letters.
    EXPECT_EQ(fileText(at("piped.png")).substr(1, 3), "PNG");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files.
    EXPECT_TRUE(fileText(at("piped.bmp")) == fileText(at("direct.bmp")));

    // A document's history through stdout, replayed from stdin, verifies.
    const std::string doc = at("piped.wpb");
    // "|" binds tighter than "&&", so this runs as three steps: make the document, pipe its
    // history into a new document, then verify that one. The exit status of verify decides, so its
    // text is thrown away.
    const std::string history = cli + " replay " + f.at("drawing.wpe") + " " + doc + " && " + cli +
                                " history " + doc + " - | " + cli + " replay - " + at("again.wpb") +
                                " && " + cli + " verify " + at("again.wpb") + " >/dev/null";
    EXPECT_EQ(std::system(history.c_str()), 0) << history;
    // A blank picture written to stdout is a document.
    const TOutcome blank = f.Run("new --width 8 --height 6 -");
    EXPECT_EQ(blank.FStatus, 0);
    EXPECT_EQ(blank.FOut.substr(0, 4), "WPB2");
}

// The manual page and the bash completion carry every option the help of
// each command names, and the completion works in bash.
TEST(CliDocsTest, ManPageAndCompletionFollowTheHelp) {
    const TFixtureFiles& f = files();
    ASSERT_EQ(f.Run("--write-man-page " + f.at("quillora-cli.1")).FStatus, 0);
    ASSERT_EQ(f.Run("--write-bash-completion " + f.at("completion.bash")).FStatus, 0);
    const std::string man = fileText(f.at("quillora-cli.1"));
    const std::string completion = fileText(f.at("completion.bash"));
    // rfind with position 0 can match at the start alone, which makes this a test for how the page
    // begins.
    EXPECT_EQ(man.rfind(".TH QUILLORA-CLI 1", 0), 0u);
    // Counts the options found, so that a change in the layout of the help cannot leave the loop
    // with nothing to check and the test still passing.
    int options = 0;
    for (const char* command :
         {"new", "info", "render", "replay", "history", "verify", "host", "join"}) {
        const std::string help = f.Run(std::string(command) + " --help").FOut;
        // An option is recognised by its place in the help: a new line, two spaces and two dashes.
        // Options mentioned inside running text or the usage line are passed over.
        for (size_t at = help.find("\n  --"); at != std::string::npos;
             at = help.find("\n  --", at + 1)) {
            // Skips the newline and the two spaces, then takes all up to the next space or
            // newline. For "\n  --scale S" at 0 the name starts at 3 and the space is at 10, so
            // the length is 10 - 3 - 0 = 7: "--scale".
            const std::string option =
                help.substr(at + 3, help.find_first_of(" \n", at + 3) - at - 3);
            if (option == "--help") continue;
            ++options;
            std::string inRoff;
            // The manual page writes each dash as "\-", so "--scale" has to be looked for as
            // "\-\-scale". The completion script has the plain form.
            for (char c : option) inRoff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(man.find(inRoff), std::string::npos) << command << " " << option;
            EXPECT_NE(completion.find(option), std::string::npos) << command << " " << option;
        }
    }
    EXPECT_GT(options, 20);
    // Sets by hand what bash provides when Tab is pressed: the words typed and the index of the
    // current one, here 2 for "--sc". The single quotes keep the outer shell from expanding
    // COMPREPLY itself.
    const std::string complete = "bash -c 'source " + f.at("completion.bash") +
                                 "; COMP_WORDS=(quillora-cli render --sc); COMP_CWORD=2;"
                                 " _quillora_cli; echo ${COMPREPLY[@]}' >" +
                                 f.at("completed");
    ASSERT_EQ(std::system(complete.c_str()), 0);
    // The exact comparison also shows that no second suggestion was offered for "--sc".
    EXPECT_EQ(fileText(f.at("completed")), "--scale\n");
}

// The sample drawing in the repository is what its program draws.
TEST(CliSampleTest, TheSampleDrawingIsWhatItsProgramWrites) {
    // Goes from the program's file to its folder and then one level up, and expects the samples
    // folder beside it. The maker may be left out of a build, in which case the test is skipped
    // rather than failed.
    const fs::path maker =
        fs::path(QUILLORA_CLI).parent_path().parent_path() / "samples" / "quillora-make-sample";
    if (!fs::exists(maker)) GTEST_SKIP() << "quillora-make-sample is not built";
    // The drawing is written to the temporary folder, so the copy in the repository is read but
    // not changed.
    const std::string out = files().at("sample.wpe");
    ASSERT_EQ(std::system((maker.string() + " " + out).c_str()), 0);
    EXPECT_TRUE(fileText(out) == fileText(TFixtureFiles::SamplePath()))
        << "samples/lighthouse.wpe differs from what quillora-make-sample writes";
}

}  // namespace
