// quillora-cli: the headless command-line tool on the same core as the
// painting program. It inspects, renders, replays and verifies pictures, and
// hosts or joins a shared picture without windows.
//
// Exit status: 0 success, 1 an input was refused (the program's message on
// stderr), 2 a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "document/Texts.h"

namespace {

const char* const kUsage =
    "usage: quillora-cli COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  new OUT.wpb WIDTH HEIGHT       a blank picture of one layer (OUT must not exist yet)\n"
    "  info FILE                      size, layers, history and validity of a .wpb or .wpe\n"
    "  render IN OUT [--scale S] [--quality Q]\n"
    "                                 the picture as the program shows it; IN .wpb, .wpe\n"
    "                                 (replayed to its end), .bmp or .jpg; OUT .bmp or .jpg\n"
    "  replay IN.wpe OUT.wpb [--scale S]\n"
    "                                 replay an event file into a document and save it\n"
    "  history IN.wpb OUT.wpe         write a document's embedded history as an event file\n"
    "  verify IN.wpb                  replay the embedded history and compare every layer\n"
    "  host [options]                 host a shared picture (see 'quillora-cli host --help')\n"
    "  join [options]                 join a shared picture (see 'quillora-cli join --help')\n"
    "\n"
    "  --help                         this text\n";

}  // namespace

int main(int argc, char** argv) {
    // Messages for the user are shown in English.
    SetTextLanguage(TLanguage::English);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "new") return CommandNew(args);
    if (command == "info") return CommandInfo(args);
    if (command == "render") return CommandRender(args);
    if (command == "replay") return CommandReplay(args);
    if (command == "history") return CommandHistory(args);
    if (command == "verify") return CommandVerify(args);
    if (command == "host") return CommandHost(args);
    if (command == "join") return CommandJoin(args);
    std::fprintf(stderr, "quillora-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return kExitUsage;
}
