// What the commands of quillora-cli share: file kinds, messages, number
// parsing and the command line.
#include "cli/Commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/CommandLine.h"
#include "cli/HelpText.h"
#include "document/SaveFailureText.h"
#include "document/Texts.h"
#include "platform/MessageSink.h"
#include "platform/ReplacingFile.h"

namespace {

// The dot counts only when it comes after the last slash: "art.d/sketch" has no extension, while
// "art.d/sketch.PNG" gives "png".
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// A limit as a person writes it: 0.01 and 100, not 0.010000 and 100.000000.
std::string plainNumber(double value) {
    // %g keeps six significant digits and drops trailing zeros, and its longest result fits easily
    // in the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// Goes by the name alone and never opens the file. The standard stream name - has no dot and so
// comes out as Unknown.
TFileKind FileKindOf(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "wpb") return TFileKind::Document;
    if (ext == "wpe") return TFileKind::Events;
    if (ext == "bmp") return TFileKind::Bitmap;
    if (ext == "jpg" || ext == "jpeg") return TFileKind::Jpeg;
    if (ext == "png") return TFileKind::Png;
    return TFileKind::Unknown;
}

void CliError(const std::string& text) {
    std::fprintf(stderr, "quillora-cli: %s\n", text.c_str());
}

bool InputReadable(const std::string& path) {
    TTextId text;
    switch (CheckReadableFile(path)) {
        case TReadFailure::None:
            return true;
        case TReadFailure::Folder:
            text = TTextId::MsgFolderNotFile;
            break;
        case TReadFailure::NotRegularFile:
            text = TTextId::MsgNotRegularFile;
            break;
        case TReadFailure::Unreadable:
            text = TTextId::MsgFileUnreadable;
            break;
        // An oversized file has no message of its own and is reported as a broken one.
        case TReadFailure::TooLarge:
            text = TTextId::MsgFileBroken;
            break;
        // Shares its branch with default so that text is set on every path that reaches CliError.
        case TReadFailure::Missing:
        default:
            text = TTextId::MsgFileNotFound;
            break;
    }
    CliError(Text(text) + " (" + path + ")");
    return false;
}

std::string SaveFailedText(const std::string& path) {
    return SaveFailureText() + " (" + path + ")";
}

namespace {

// Passes every message on to the program's sink; the core's report of a
// failed save is given the name of the file it was about.
class TSaveReasonSink : public TMessageSink {
public:
    std::string FPath;
    // Only an error whose whole text equals the core's save failure text is replaced; anything
    // else passes through unchanged. MessageSink() must not return this same object, or Show would
    // call itself without end.
    bool Show(MessageKind kind, const std::string& text) override {
        if (kind == MessageKind::Error && text == SaveFailureText())
            return MessageSink().Show(kind, SaveFailedText(FPath));
        return MessageSink().Show(kind, text);
    }
};

}  // namespace

// There is one sink for the whole program: a second call changes the path for references handed
// out earlier too. Call it again before each save to a different file.
TMessageSink& SaveMessageSink(const std::string& path) {
    static TSaveReasonSink sink;
    sink.FPath = path;
    return sink;
}

// On failure value keeps what it held, so a caller may preset a default. Both limits are allowed
// values.
bool ParseReal(const std::string& option, const std::string& text, double low, double high,
               double& value) {
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // Empty text needs its own test because strtod then stops at the terminator, as it does after
    // a full number. In "12px" it stops at p, which is refused. The finite test catches NaN, which
    // would pass both range comparisons.
    if (text.empty() || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) {
        CliError(option + " takes a number from " + plainNumber(low) + " to " + plainNumber(high));
        return false;
    }
    value = parsed;
    return true;
}

bool ParseInt(const std::string& option, const std::string& text, long low, long high,
              long& value) {
    char* end = nullptr;
    // Base 10 is fixed, so "010" is ten, not octal eight. A number too large for long comes back
    // as the nearest limit of long and fails the range test whenever the option's own range is
    // narrower.
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < low || parsed > high) {
        CliError(option + " takes a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high));
        return false;
    }
    value = parsed;
    return true;
}

// The command must be a name in the help table, since the entry found is used without a null test.
// When the result is true, status is left as it was.
bool ParseCommandLine(const char* command, const TArgs& args, TCommandLine& line, int& status) {
    const TCommandHelp* help = FindCommandHelp(command);
    if (!line.Parse(*help, args)) {
        status = kExitUsage;
        return false;
    }
    if (line.FHelp) {
        std::fputs(CommandHelpText(*help).c_str(), stdout);
        status = kExitOk;
        return false;
    }
    return true;
}

int UsageError(const char* command, const std::string& text) {
    if (!text.empty()) CliError(text);
    const TCommandHelp* help = FindCommandHelp(command);
    size_t start = 0;
    const std::string synopsis = help->FSynopsis;
    bool first = true;
    // Prints one line per form of the synopsis. For new, the first starts with "usage:" and the
    // second with six spaces, so the program names line up. Using <= also lets an empty synopsis
    // print its one line.
    while (start <= synopsis.size()) {
        size_t end = synopsis.find('\n', start);
        if (end == std::string::npos) end = synopsis.size();
        std::fprintf(stderr, "%s quillora-cli %s %s\n", first ? "usage:" : "      ", command,
                     synopsis.substr(start, end - start).c_str());
        first = false;
        start = end + 1;
    }
    std::fprintf(stderr, "(see 'quillora-cli %s --help')\n", command);
    return kExitUsage;
}
