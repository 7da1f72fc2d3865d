// host and join: a member of a shared picture without windows, on the same
// session code as the painting program. Chat lines are printed on stdout,
// notices and the member list on stderr; lines typed on stdin are sent as
// chat.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HelpText.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
#include "document/Texts.h"
#include "net/NetSession.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/ReplacingFile.h"
#include "platform/SafeText.h"
#include "platform/TcpTransport.h"

namespace {

// A password file holds one line; anything this large is not one.
constexpr uint64_t maxPasswordFileBytes = 64 * 1024;

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

// Names and chat come from other people's programs: only valid text without
// control characters reaches the terminal, so a peer cannot drive it.
std::string printable(const std::string& text) {
    return SafeText(text);
}

struct TNetOptions {
    TNetSettings settings;
    std::string passwordEnv = "QUILLORA_PASSWORD";
    std::string passwordFile;
    std::string bind;
    std::string draw;
    std::string save;
    std::string record;
    double duration = 0;
    bool untilDrawn = false;
    double settle = 2;
    long waitMembers = 0;
};

bool takeValue(const TArgs& args, size_t& i, std::string& value) {
    if (i + 1 >= args.size()) {
        CliError(args[i] + " needs a value");
        return false;
    }
    value = args[++i];
    return true;
}

// The value after the option at args[i], read as a number within [low,
// high] or as the name of a file of the given kind; i moves to the value.
// False (with a message) when there is none or it does not fit.
bool takeWhole(const TArgs& args, size_t& i, long low, long high, long& number) {
    const std::string& option = args[i];
    std::string value;
    return takeValue(args, i, value) && ParseInt(option, value, low, high, number);
}

bool takeWhole(const TArgs& args, size_t& i, long low, long high, int& number) {
    long value = 0;
    if (!takeWhole(args, i, low, high, value)) return false;
    number = static_cast<int>(value);
    return true;
}

bool takeReal(const TArgs& args, size_t& i, double low, double high, double& number) {
    const std::string& option = args[i];
    std::string value;
    return takeValue(args, i, value) && ParseReal(option, value, low, high, number);
}

bool takeFile(const TArgs& args, size_t& i, TFileKind kind, const char* wrongKind,
              std::string& path) {
    if (!takeValue(args, i, path)) return false;
    if (FileKindOf(path) == kind) return true;
    CliError(wrongKind);
    return false;
}

// Parses the options of host (isHost) or join. False on a wrong command line.
bool parseNetOptions(const TArgs& given, bool isHost, TNetOptions& options, bool& help) {
    TNetSettings& s = options.settings;
    s.UserName = isHost ? "host" : "guest";
    help = false;
    // A password on the command line is refused by name, before anything
    // else, so the message says where it belongs instead.
    for (const std::string& arg : given) {
        if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
            CliError(
                "the password is read from an environment variable or a file, never from "
                "the command line (see --password-env and --password-file)");
            return false;
        }
        if (arg == "--") break;
    }
    // The help table knows the options and which take values; the walk
    // below sees them again as separate words, however they were written.
    TCommandLine line;
    if (!line.Parse(*FindCommandHelp(isHost ? "host" : "join"), given)) return false;
    if (line.FHelp) {
        help = true;
        return true;
    }
    if (!line.FPositional.empty()) {
        CliError(std::string(isHost ? "host" : "join") + " takes options only, not '" +
                 line.FPositional[0] + "'");
        return false;
    }
    const TArgs args = line.OptionWords();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        long port = 0;
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--port") {
            if (!takeWhole(args, i, isHost ? 0 : 1, 65535, port)) return false;
            s.Port = static_cast<uint16_t>(port);
        } else if (arg == "--user") {
            if (!takeValue(args, i, s.UserName)) return false;
        } else if (arg == "--password-env") {
            if (!takeValue(args, i, options.passwordEnv)) return false;
        } else if (arg == "--password-file") {
            if (!takeValue(args, i, options.passwordFile)) return false;
        } else if (arg == "--draw") {
            if (!takeValue(args, i, options.draw)) return false;
        } else if (arg == "--save") {
            if (!takeFile(args, i, TFileKind::Document, "--save writes a .wpb file", options.save))
                return false;
        } else if (arg == "--record") {
            if (!takeFile(args, i, TFileKind::Events, "--record writes a .wpe file",
                          options.record))
                return false;
        } else if (arg == "--duration") {
            if (!takeReal(args, i, 0.1, 1e7, options.duration)) return false;
        } else if (arg == "--wait-members") {
            if (!takeWhole(args, i, 1, TNetSettings::MaxMembersLimit, options.waitMembers))
                return false;
        } else if (arg == "--until-drawn") {
            options.untilDrawn = true;
        } else if (arg == "--settle") {
            if (!takeReal(args, i, 0, 3600, options.settle)) return false;
        } else if (isHost && arg == "--width") {
            if (!takeWhole(args, i, TNetSettings::MinSide, TNetSettings::MaxSide, s.Width))
                return false;
        } else if (isHost && arg == "--height") {
            if (!takeWhole(args, i, TNetSettings::MinSide, TNetSettings::MaxSide, s.Height))
                return false;
        } else if (isHost && arg == "--members") {
            if (!takeWhole(args, i, TNetSettings::MinMembers, TNetSettings::MaxMembersLimit,
                           s.MaxMembers))
                return false;
        } else if (isHost && arg == "--layers") {
            if (!takeWhole(args, i, TNetSettings::MinLayers, TNetSettings::MaxLayers,
                           s.LayersPerMember))
                return false;
        } else if (isHost && arg == "--bind") {
            if (!takeValue(args, i, options.bind)) return false;
        } else if (!isHost && arg == "--address") {
            if (!takeValue(args, i, s.Address)) return false;
        } else {
            CliError("unknown option '" + arg + "'");
            return false;
        }
    }
    if (options.untilDrawn && options.draw.empty()) {
        CliError("--until-drawn needs --draw");
        return false;
    }
    return true;
}

// Why the transport could not listen or connect, in the system's words.
std::string transportFailureReason(const TTcpTransport& transport) {
    return transport.LastError() != 0 ? std::strerror(transport.LastError())
                                      : "no reason given by the system";
}

// Replaces the host names of the options by their addresses. False, with a
// message, when one does not resolve.
bool resolveAddresses(TNetOptions& options, bool isHost) {
    std::string& name = isHost ? options.bind : options.settings.Address;
    if (name.empty()) return true;
    std::string address, reason;
    if (!ResolveIPv4(name, address, reason)) {
        CliError("cannot find the address of '" + name + "': " + reason);
        return false;
    }
    name = address;
    return true;
}

// A line on stderr naming the records of the drawing that will not be drawn
// and why; nothing when every record is drawn. The file's first record, its
// canvas, is not counted: the shared picture has its own.
void reportLeftOutRecords(const std::string& path) {
    TEventLog drawing;
    if (!drawing.LoadEventFile(path)) return;
    const uint8_t* data = drawing.FLog.Memory();
    const size_t size = static_cast<size_t>(drawing.FLog.WritePos());
    std::map<std::string, std::map<std::string, long>> byReason;
    long total = 0, leftOut = 0;
    size_t pos = 0;
    for (long record = 1; pos + 2 <= size; ++record) {
        size_t length = 0;
        if (TEventLog::CheckRecord(data + pos, size - pos, length) != TRecordCheck::Complete ||
            length == 0)
            break;
        const uint16_t kind = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        pos += length;
        if (kind == KindValue(TEventKind::EndOfEvents)) break;
        if (record == 1) continue;
        ++total;
        const std::string reason = TNetSession::DrawingLeavesOut(kind);
        if (reason.empty()) continue;
        ++leftOut;
        ++byReason[reason][RecordInfo(kind)->FName];
    }
    if (leftOut == 0) return;
    std::string line = "quillora-cli: --draw leaves out " + std::to_string(leftOut) + " of " +
                       std::to_string(total) + " records:";
    bool firstReason = true;
    for (const auto& [reason, kinds] : byReason) {
        line += firstReason ? " " : "; ";
        firstReason = false;
        bool firstKind = true;
        for (const auto& [name, count] : kinds) {
            line += (firstKind ? "" : ", ") + std::to_string(count) + " " + name;
            firstKind = false;
        }
        line += " (" + reason + ")";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The password from the file or the environment. False (with a message)
// when the file cannot be read.
bool readPassword(const TNetOptions& options, std::string& password) {
    password.clear();
    if (!options.passwordFile.empty()) {
        // Read as every input file is, so a named pipe cannot hold the run.
        if (!InputReadable(options.passwordFile)) return false;
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        if (!ReadWholeFile(options.passwordFile, maxPasswordFileBytes, bytes, size)) {
            CliError(Text(TTextId::MsgFileUnreadable) + " (" + options.passwordFile + ")");
            return false;
        }
        const std::string text(reinterpret_cast<const char*>(bytes.get()), size);
        password = text.substr(0, text.find('\n'));
        if (!password.empty() && password.back() == '\r') password.pop_back();
        return true;
    }
    if (const char* value = std::getenv(options.passwordEnv.c_str())) password = value;
    return true;
}

// Reads complete chat lines typed on stdin without blocking the loop.
class TChatInput {
public:
    void Poll(TNetSession& session) {
        if (FClosed) return;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 0) <= 0 || !(in.revents & (POLLIN | POLLHUP))) return;
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            FClosed = true;
            return;
        }
        FPending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = FPending.find('\n')) != std::string::npos) {
            std::string line = FPending.substr(0, end);
            FPending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) session.State().SendChatLine(line);
        }
        // A line longer than any chat line is sent as it stands.
        if (FPending.size() > longestHeldLine) {
            session.State().SendChatLine(FPending);
            FPending.clear();
        }
    }

private:
    static constexpr size_t longestHeldLine = 4096;
    bool FClosed = false;
    std::string FPending;
};

// Interrupts end the run in good order, a peer closing its end does not
// end the process, and every notice shows as soon as it is printed.
void prepareProcess() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

// Saves the picture and the merged log where the options ask for them. The
// exit status: refused when the run left no picture or a file could not be
// written.
int saveRun(TNetSession& session, const TNetOptions& options) {
    int status = kExitOk;
    TCanvasState* canvas = session.Canvas();
    if (!canvas || !canvas->HasPicture()) {
        CliError("the run ended without a picture");
        status = kExitRefused;
    }
    if (canvas && canvas->HasPicture()) {
        if (!options.save.empty()) {
            canvas->Recompose();
            // The merged log holds every member's records from the set-up on,
            // so it is the history that describes this picture; any one
            // member's own log would not.
            if (canvas->SaveDocument(options.save, &SaveMessageSink(options.save)))
                std::printf("saved %s\n", options.save.c_str());
            else
                status = kExitRefused;
        }
        if (!options.record.empty()) {
            if (session.SaveMergedLog(options.record)) {
                std::printf("recorded %s\n", options.record.c_str());
            } else {
                CliError(SaveFailedText(options.record));
                status = kExitRefused;
            }
        }
    }
    return status;
}

// One run of host or join on a session of its own: its start, the passes of
// its loop and its end.
class TSessionRun {
public:
    explicit TSessionRun(const TNetOptions& options);
    TSessionRun(const TSessionRun&) = delete;
    TSessionRun& operator=(const TSessionRun&) = delete;

    // Checks the drawing, then hosts or joins. False (with a message) when
    // the run cannot start.
    bool Start(bool isHost);
    // One pass of the loop: the network, the session, typed chat and the
    // drawing. False once the run is to end: the session is over, a stop was
    // asked for, the duration has passed, or the drawing is done and settled.
    bool Pass();
    // Ends the run, lets the goodbye go out and saves; the exit status.
    int Finish();

private:
    void printMembers();
    // The last member line printed, so each change shows once.
    std::string FMembersShown;
    // Guest: the connection could not be made at all (the host was never
    // reached), so the reason may be asked for at the end.
    bool FConnectFailed = false;
    bool FHostReached = false;
    bool FIsHost = false;
    void printHosting() const;
    // Loads the drawing once the members it waits for are present.
    void startDrawing();
    // With --until-drawn: the drawing is sent, what the others sent is
    // applied, and both have held for the settle time.
    bool drawnAndSettled(uint32_t now);

    const TNetOptions& FOptions;
    TClock& FClock;
    TTcpTransport FTransport;
    TNetSession FSession;
    TChatInput FChat;
    bool FDrawingLoaded = false;
    uint32_t FStarted = 0;
    const uint64_t FDurationMs;
    const uint32_t FSettleMs;
    bool FDrawnSeen = false;
    uint32_t FDrawnSince = 0;
};

TSessionRun::TSessionRun(const TNetOptions& options)
    : FOptions(options),
      FClock(SystemClock()),
      FTransport(FClock),
      FSession(FTransport, FClock, &MessageSink()),
      FDurationMs(static_cast<uint64_t>(options.duration * 1000.0)),
      FSettleMs(static_cast<uint32_t>(options.settle * 1000.0)) {
    // Chat lines ("[name] text") are the run's output; notices go with the
    // other messages to stderr. The chat window's blank spacer lines are left out.
    FSession.State().FOnMessage = [this](const std::string& line) {
        if (line == Text(TTextId::NetServerRecognised)) FHostReached = true;
        if (line == Text(TTextId::NetCannotConnect) && !FHostReached) FConnectFailed = true;
        if (line.empty()) return;
        if (line[0] == '[')
            std::printf("%s\n", printable(line).c_str());
        else
            std::fprintf(stderr, "%s\n", printable(line).c_str());
    };
    FSession.State().FOnMemberList = [this] { printMembers(); };
}

void TSessionRun::printMembers() {
    std::string line = "members:";
    for (const std::string& name : FSession.State().FMemberList) line += " " + printable(name);
    // The list is rebuilt at several steps of one admission; a line shows
    // only what changed.
    // An empty list is the run's end, which the notices tell already.
    if (line == FMembersShown || FSession.State().FMemberList.empty()) return;
    FMembersShown = line;
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool TSessionRun::Start(bool isHost) {
    FIsHost = isHost;
    if (!FOptions.draw.empty()) {
        // Checked now, so a bad file is refused before the run starts.
        TEventLog drawing;
        if (!drawing.LoadEventFile(FOptions.draw)) {
            CliError(Text(TTextId::MsgDangerousData) + " (" + FOptions.draw + ")");
            return false;
        }
        reportLeftOutRecords(FOptions.draw);
    }
    startDrawing();
    if (isHost) {
        if (!FOptions.bind.empty()) FTransport.FBindAddress = FOptions.bind;
        if (FOptions.settings.Password.empty())
            CliError(
                "warning: no password is set, so anyone who reaches this port can join (see "
                "--password-env and --password-file)");
        if (!FSession.StartHost(FOptions.settings)) {
            CliError("cannot listen on " + FTransport.FBindAddress + " port " +
                     std::to_string(FOptions.settings.Port) + ": " +
                     transportFailureReason(FTransport));
            return false;
        }
        printHosting();
    } else {
        FSession.StartGuest(FOptions.settings);
    }
    FStarted = FClock.Now();
    return true;
}

void TSessionRun::printHosting() const {
    const TNetSettings& settings = FOptions.settings;
    // Whole lines, so that a single layer reads in the singular; there are
    // always two members at the least.
    const char* const format =
        settings.LayersPerMember == 1
            ? "hosting on port %u: %d x %d, up to %d members, %d layer each\n"
            : "hosting on port %u: %d x %d, up to %d members, %d layers each\n";
    std::printf(format, static_cast<unsigned>(FTransport.ListeningPort()), settings.Width,
                settings.Height, settings.MaxMembers, settings.LayersPerMember);
}

void TSessionRun::startDrawing() {
    if (FDrawingLoaded || FOptions.draw.empty()) return;
    if (FOptions.waitMembers > 0 &&
        (!FSession.PictureOpen() ||
         static_cast<long>(FSession.State().FMemberList.size()) < FOptions.waitMembers))
        return;
    FDrawingLoaded = FSession.LoadDrawing(FOptions.draw);
}

bool TSessionRun::Pass() {
    if (FSession.Finished()) return false;
    FTransport.Poll(1);
    FSession.Cycle();
    FChat.Poll(FSession);
    startDrawing();
    const uint32_t now = FClock.Now();
    if (stopRequested) return false;
    if (FDurationMs > 0 && now - FStarted >= FDurationMs) return false;
    return !drawnAndSettled(now);
}

bool TSessionRun::drawnAndSettled(uint32_t now) {
    if (!FOptions.untilDrawn || !FDrawingLoaded || !FSession.PictureOpen()) return false;
    if (!FSession.DrawingFinished() || !FSession.Drained()) {
        FDrawnSeen = false;
        return false;
    }
    if (!FDrawnSeen) {
        FDrawnSeen = true;
        FDrawnSince = now;
    }
    return now - FDrawnSince >= FSettleMs;
}

int TSessionRun::Finish() {
    const bool hostGone = FSession.HostWentAway();
    FSession.Stop();
    // Let the last bytes and the goodbye go out.
    constexpr int goodbyePolls = 20;
    constexpr int goodbyePollMs = 5;
    for (int i = 0; i < goodbyePolls; ++i) FTransport.Poll(goodbyePollMs);
    if (!FIsHost && FConnectFailed)
        CliError("cannot connect to " + FOptions.settings.Address + " port " +
                 std::to_string(FOptions.settings.Port) + ": " +
                 transportFailureReason(FTransport));
    const int status = saveRun(FSession, FOptions);
    if (hostGone) std::fprintf(stderr, "the host went away\n");
    return status;
}

int runSession(const TArgs& args, bool isHost) {
    TNetOptions options;
    bool help = false;
    if (!parseNetOptions(args, isHost, options, help)) return kExitUsage;
    if (help) {
        std::fputs(CommandHelpText(*FindCommandHelp(isHost ? "host" : "join")).c_str(), stdout);
        return kExitOk;
    }
    if (!resolveAddresses(options, isHost)) return kExitRefused;
    if (!readPassword(options, options.settings.Password)) return kExitRefused;
    prepareProcess();
    TSessionRun run(options);
    if (!run.Start(isHost)) return kExitRefused;
    while (run.Pass()) {
    }
    return run.Finish();
}

}  // namespace

int CommandHost(const TArgs& args) {
    return runSession(args, true);
}

int CommandJoin(const TArgs& args) {
    return runSession(args, false);
}
