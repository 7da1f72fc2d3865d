#pragma once
// What quillora-cli says about itself: every command with its synopsis, its
// description and its options. The one table serves the option parser (which
// options a command takes, and which of them take a value), the --help texts,
// the manual page and the bash completion, so none of them can differ from
// another.
#include <string>
#include <vector>

struct TOptionHelp {
    const char* FName;   // "--scale"
    const char* FValue;  // the value's placeholder ("S"); nullptr for a flag
    const char* FText;   // one line or more, without a trailing newline
};

struct TCommandHelp {
    const char* FName;      // "render"
    const char* FSynopsis;  // the arguments after the name, one form a line
    const char* FSummary;   // one line for the list of commands
    const char* FDetails;   // paragraphs after the synopsis (may be empty)
    std::vector<TOptionHelp> FOptions;
};

const std::vector<TCommandHelp>& CommandHelps();
// The command of that name; nullptr when there is none.
const TCommandHelp* FindCommandHelp(const std::string& name);
// The option of that name of the command (--help included); nullptr when
// the command has none.
const TOptionHelp* FindOption(const TCommandHelp& command, const std::string& name);

// "quillora-cli 0.1".
std::string VersionLine();
// The overall usage: the commands and the global options.
std::string UsageText();
// One command's help, as `quillora-cli COMMAND --help` prints it.
std::string CommandHelpText(const TCommandHelp& command);
// The manual page quillora-cli.1 in roff (man macros).
std::string ManPage();
// A bash completion script for quillora-cli.
std::string BashCompletion();
