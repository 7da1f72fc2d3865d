// quillora-cli: the headless command-line tool on the same core as the
// painting program. It inspects, renders, replays and verifies pictures, and
// hosts or joins a shared picture without windows.
//
// Exit status: 0 success, 1 an input was refused (the program's message on
// stderr), 2 a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/HelpText.h"
#include "document/Texts.h"
#include "platform/OpenFileLimit.h"

namespace {

// The build writes the manual page and the bash completion with these
// options, from the same table as the help, so they never differ from it.
// They are not for users and not listed.
const char* const writeManOption = "--write-man-page";
const char* const writeCompletionOption = "--write-bash-completion";

int writeTextFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        CliError("cannot write " + path);
        return kExitRefused;
    }
    const bool ok = std::fputs(text.c_str(), file) >= 0;
    if (std::fclose(file) != 0 || !ok) {
        CliError("cannot write " + path);
        return kExitRefused;
    }
    return kExitOk;
}

int unknownCommand(const std::string& command) {
    std::fprintf(stderr, "quillora-cli: unknown command '%s'\n\n%s", command.c_str(),
                 UsageText().c_str());
    return kExitUsage;
}

int help(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    const TCommandHelp* command = FindCommandHelp(args[0]);
    if (args.size() > 1 || command == nullptr) return unknownCommand(args[0]);
    std::fputs(CommandHelpText(*command).c_str(), stdout);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Messages for the user are shown in English.
    SetTextLanguage(TLanguage::English);
    // A host keeps a descriptor per connection; a burst must not run it out.
    RaiseOpenFileLimit();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(UsageText().c_str(), stderr);
        return kExitUsage;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "--help" || command == "-h") return help({});
    if (command == "help") return help(args);
    if (command == "--version" || command == "-V") {
        std::printf("%s\n", VersionLine().c_str());
        return kExitOk;
    }
    if ((command == writeManOption || command == writeCompletionOption) && args.size() == 1)
        return writeTextFile(args[0], command == writeManOption ? ManPage() : BashCompletion());
    if (command == "new") return CommandNew(args);
    if (command == "info") return CommandInfo(args);
    if (command == "render") return CommandRender(args);
    if (command == "replay") return CommandReplay(args);
    if (command == "history") return CommandHistory(args);
    if (command == "verify") return CommandVerify(args);
    if (command == "host") return CommandHost(args);
    if (command == "join") return CommandJoin(args);
    return unknownCommand(command);
}
