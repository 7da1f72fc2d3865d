#pragma once
// A command's arguments in GNU style, checked against the command's options
// in the help table: --option VALUE and --option=VALUE both work, -- ends
// the options, and - alone is an argument (standard input or output).
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"

struct TCommandHelp;

class TCommandLine {
public:
    // The options as given, in their order, each with its value (empty for
    // a flag), and the other arguments.
    std::vector<std::pair<std::string, std::string>> FOptions;
    std::vector<std::string> FPositional;
    bool FHelp = false;

    // Parses the arguments by the command's options. False, after a message
    // on stderr, for an unknown option, a missing value or a value given to
    // a flag.
    bool Parse(const TCommandHelp& command, const TArgs& args);
    bool Has(const std::string& name) const;
    // The value of the option's last appearance; empty when not given.
    std::string Value(const std::string& name) const;
    // The options again as separate words (--option VALUE ...), for the
    // parsers that walk a word list.
    TArgs OptionWords() const;

private:
    std::vector<bool> FTakesValue;  // per entry of FOptions
};
