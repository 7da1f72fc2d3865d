// host and join: a member of a shared picture without windows, on the same
// session code as the painting program. Notices and chat lines are printed
// on stdout; lines typed on stdin are sent as chat.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/Commands.h"
#include "document/DocumentFile.h"
#include "document/Texts.h"
#include "net/NetSession.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/TcpTransport.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// Names and chat come from other people's programs: control characters are
// shown as '?' so a peer cannot drive the terminal.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

const char* const kHostUsage =
    "usage: quillora-cli host [options]\n"
    "  --port N            port to listen on (default 9001; 0 picks a free one)\n"
    "  --user NAME         your name (default \"host\")\n"
    "  --width N           canvas width, 1..3000 (default 600)\n"
    "  --height N          canvas height, 1..3000 (default 600)\n"
    "  --members N         most members including you, 2..4 (default 3)\n"
    "  --layers N          layers per member, 1..4 (default 2)\n";

const char* const kJoinUsage =
    "usage: quillora-cli join [options]\n"
    "  --address A         the host's IPv4 address (default 127.0.0.1)\n"
    "  --port N            the host's port (default 9001)\n"
    "  --user NAME         your name (default \"guest\")\n";

const char* const kCommonUsage =
    "  --password-env VAR  read the password from environment variable VAR\n"
    "                      (default QUILLORA_PASSWORD; empty when unset)\n"
    "  --password-file F   read the password from the first line of file F\n"
    "  --draw FILE.wpe     draw the strokes and layer edits of an event file as your own\n"
    "  --wait-members N    start drawing once N members (you included) are present\n"
    "  --save OUT.wpb      save the picture when the run ends\n"
    "  --record OUT.wpe    save every member's records (the merged log) when the run ends\n"
    "  --duration S        end the run after S seconds (default: the host runs until\n"
    "                      interrupted, a guest until the host goes away)\n"
    "  --until-drawn       end the run once your --draw file is drawn and sent, and\n"
    "                      what the others sent is applied (after --settle S, default 2)\n"
    "\n"
    "The password is never taken from the command line, where other users can read it.\n";

struct TNetOptions {
    TNetSettings settings;
    std::string passwordEnv = "QUILLORA_PASSWORD";
    std::string passwordFile;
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

// Parses the options of host (isHost) or join. False on a wrong command line.
bool parseNetOptions(const TArgs& args, bool isHost, TNetOptions& options, bool& help) {
    TNetSettings& s = options.settings;
    s.UserName = isHost ? "host" : "guest";
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--port") {
            if (!takeValue(args, i, value) || !ParseInt(arg, value, isHost ? 0 : 1, 65535, number))
                return false;
            s.Port = static_cast<uint16_t>(number);
        } else if (arg == "--user") {
            if (!takeValue(args, i, s.UserName)) return false;
        } else if (arg == "--password-env") {
            if (!takeValue(args, i, options.passwordEnv)) return false;
        } else if (arg == "--password-file") {
            if (!takeValue(args, i, options.passwordFile)) return false;
        } else if (arg == "--password") {
            CliError("the password is read from an environment variable or a file, never from "
                     "the command line (see --password-env and --password-file)");
            return false;
        } else if (arg == "--draw") {
            if (!takeValue(args, i, options.draw)) return false;
        } else if (arg == "--save") {
            if (!takeValue(args, i, options.save)) return false;
            if (FileKindOf(options.save) != TFileKind::Document) {
                CliError("--save writes a .wpb file");
                return false;
            }
        } else if (arg == "--record") {
            if (!takeValue(args, i, options.record)) return false;
            if (FileKindOf(options.record) != TFileKind::Events) {
                CliError("--record writes a .wpe file");
                return false;
            }
        } else if (arg == "--duration") {
            double seconds = 0;
            if (!takeValue(args, i, value) || !ParseReal(arg, value, 0.1, 1e7, seconds))
                return false;
            options.duration = seconds;
        } else if (arg == "--wait-members") {
            if (!takeValue(args, i, value) ||
                !ParseInt(arg, value, 1, TNetSettings::MaxMembersLimit, options.waitMembers))
                return false;
        } else if (arg == "--until-drawn") {
            options.untilDrawn = true;
        } else if (arg == "--settle") {
            double seconds = 0;
            if (!takeValue(args, i, value) || !ParseReal(arg, value, 0, 3600, seconds))
                return false;
            options.settle = seconds;
        } else if (isHost && arg == "--width") {
            if (!takeValue(args, i, value) ||
                !ParseInt(arg, value, TNetSettings::MinSide, TNetSettings::MaxSide, number))
                return false;
            s.Width = static_cast<int>(number);
        } else if (isHost && arg == "--height") {
            if (!takeValue(args, i, value) ||
                !ParseInt(arg, value, TNetSettings::MinSide, TNetSettings::MaxSide, number))
                return false;
            s.Height = static_cast<int>(number);
        } else if (isHost && arg == "--members") {
            if (!takeValue(args, i, value) ||
                !ParseInt(arg, value, TNetSettings::MinMembers, TNetSettings::MaxMembersLimit,
                          number))
                return false;
            s.MaxMembers = static_cast<int>(number);
        } else if (isHost && arg == "--layers") {
            if (!takeValue(args, i, value) ||
                !ParseInt(arg, value, TNetSettings::MinLayers, TNetSettings::MaxLayers, number))
                return false;
            s.LayersPerMember = static_cast<int>(number);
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

// The password from the file or the environment. False (with a message)
// when the file cannot be read.
bool readPassword(const TNetOptions& options, std::string& password) {
    password.clear();
    if (!options.passwordFile.empty()) {
        std::ifstream file(options.passwordFile);
        if (!file) {
            CliError(Text(TTextId::MsgFileNotFound) + " (" + options.passwordFile + ")");
            return false;
        }
        std::getline(file, password);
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
        if (FPending.size() > 4096) {
            session.State().SendChatLine(FPending);
            FPending.clear();
        }
    }

private:
    bool FClosed = false;
    std::string FPending;
};

int runSession(const TArgs& args, bool isHost) {
    TNetOptions options;
    bool help = false;
    if (!parseNetOptions(args, isHost, options, help)) return kExitUsage;
    if (help) {
        std::fputs(isHost ? kHostUsage : kJoinUsage, stdout);
        std::fputs(kCommonUsage, stdout);
        return kExitOk;
    }
    if (!readPassword(options, options.settings.Password)) return kExitRefused;

    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    TClock& clock = SystemClock();
    TTcpTransport transport(clock);
    TNetSession session(transport, clock, &MessageSink());
    session.State().FOnMessage = [](const std::string& line) {
        std::printf("%s\n", printable(line).c_str());
    };
    session.State().FOnMemberList = [&session] {
        std::string line = "members:";
        for (const std::string& name : session.State().FMemberList) line += " " + printable(name);
        std::printf("%s\n", line.c_str());
    };
    if (!options.draw.empty()) {
        // Checked now, so a bad file is refused before the run starts.
        TEventLog drawing;
        if (!drawing.LoadEventFile(options.draw)) {
            CliError(Text(TTextId::MsgDangerousData) + " (" + options.draw + ")");
            return kExitRefused;
        }
    }
    bool drawingLoaded = false;
    auto startDrawing = [&] {
        if (drawingLoaded || options.draw.empty()) return;
        if (options.waitMembers > 0 &&
            (!session.PictureOpen() ||
             static_cast<long>(session.State().FMemberList.size()) < options.waitMembers))
            return;
        drawingLoaded = session.LoadDrawing(options.draw);
    };
    startDrawing();
    if (isHost) {
        if (!session.StartHost(options.settings)) {
            CliError("cannot listen on port " + std::to_string(options.settings.Port));
            return kExitRefused;
        }
        std::printf("hosting on port %u: %d x %d, up to %d members, %d layers each\n",
                    static_cast<unsigned>(transport.ListeningPort()), options.settings.Width,
                    options.settings.Height, options.settings.MaxMembers,
                    options.settings.LayersPerMember);
    } else {
        session.StartGuest(options.settings);
    }

    const uint32_t started = clock.Now();
    const uint64_t durationMs = static_cast<uint64_t>(options.duration * 1000.0);
    const uint32_t settleMs = static_cast<uint32_t>(options.settle * 1000.0);
    uint32_t drawnSince = 0;
    bool drawnSeen = false;
    TChatInput chat;
    while (!session.Finished()) {
        transport.Poll(1);
        session.Cycle();
        chat.Poll(session);
        startDrawing();
        const uint32_t now = clock.Now();
        if (stopRequested) break;
        if (durationMs > 0 && now - started >= durationMs) break;
        if (options.untilDrawn && drawingLoaded && session.PictureOpen()) {
            if (session.DrawingFinished() && session.Drained()) {
                if (!drawnSeen) {
                    drawnSeen = true;
                    drawnSince = now;
                }
                if (now - drawnSince >= settleMs) break;
            } else {
                drawnSeen = false;
            }
        }
    }
    const bool hostGone = session.HostWentAway();
    session.Stop();
    // Let the last bytes and the goodbye go out.
    for (int i = 0; i < 20; ++i) transport.Poll(5);

    int status = kExitOk;
    TCanvasState* canvas = session.Canvas();
    if (!canvas || !canvas->FDocument.FInitialised) {
        std::printf("the run ended without a picture\n");
        status = kExitRefused;
    }
    if (canvas && canvas->FDocument.FInitialised) {
        if (!options.save.empty()) {
            canvas->FDocument.Recompose();
            // The merged log holds every member's records from the set-up on,
            // so it is the history that describes this picture; any one
            // member's own log would not.
            if (WriteDocument(canvas->FDocument, options.save, canvas->FMergedLog, &MessageSink()))
                std::printf("saved %s\n", options.save.c_str());
            else
                status = kExitRefused;
        }
        if (!options.record.empty()) {
            if (session.SaveMergedLog(options.record)) {
                std::printf("recorded %s\n", options.record.c_str());
            } else {
                CliError(Text(TTextId::MsgSaveFailed) + " (" + options.record + ")");
                status = kExitRefused;
            }
        }
    }
    if (hostGone) std::printf("the host went away\n");
    return status;
}

}  // namespace

int CommandHost(const TArgs& args) { return runSession(args, true); }

int CommandJoin(const TArgs& args) { return runSession(args, false); }
