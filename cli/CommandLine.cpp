/*
 * Sorts the words of one command into options and positional arguments, checking each option
 * against the command's entry in the help table. Parse fills the three lists in step, and the
 * lookups then only read them, so Parse has to succeed before their answers mean anything. Names
 * are stored in the order given and repeats are kept, which lets the last one win in Value while
 * OptionWords can still pass on every appearance.
 */
#include "cli/CommandLine.h"

#include "cli/HelpText.h"

bool TCommandLine::Parse(const TCommandHelp& command, const TArgs& args) {
    FOptions.clear();
    FTakesValue.clear();
    FPositional.clear();
    FHelp = false;
    const std::string seeHelp = " (see 'quillora-cli " + std::string(command.FName) + " --help')";
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A word shorter than two characters is positional, which covers both a lone - and an
        // empty argument.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            FPositional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = arg.find('=');
        // Only long options split at =, and at the first one: --user=a=b gives the name --user and
        // the value a=b.
        const bool inlineValue = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        const std::string name = inlineValue ? arg.substr(0, equals) : arg;
        const TOptionHelp* option = FindOption(command, name);
        if (option == nullptr) {
            CliError("unknown option '" + name + "'" + seeHelp);
            return false;
        }
        if (std::string(option->FName) == "--help") {
            if (inlineValue) {
                CliError("--help takes no value");
                return false;
            }
            // Parsing goes on after --help, so a wrong option further along still makes the whole
            // line fail.
            FHelp = true;
            continue;
        }
        std::string value;
        if (option->FValue == nullptr) {
            if (inlineValue) {
                CliError(name + " takes no value");
                return false;
            }
        } else if (inlineValue) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like, so --scale -1 yields the value -1
            // instead of an unknown option.
            value = args[++i];
        } else {
            CliError(name + " needs a value (" + option->FValue + ")");
            return false;
        }
        FOptions.emplace_back(name, value);
        FTakesValue.push_back(option->FValue != nullptr);
    }
    return true;
}

bool TCommandLine::Has(const std::string& name) const {
    for (const auto& [option, value] : FOptions)
        if (option == name) return true;
    return false;
}

// An option given with an empty value, as in --user=, looks the same here as one not given; Has
// tells them apart.
std::string TCommandLine::Value(const std::string& name) const {
    std::string found;
    for (const auto& [option, value] : FOptions)
        if (option == name) found = value;
    return found;
}

TArgs TCommandLine::OptionWords() const {
    TArgs words;
    for (size_t i = 0; i < FOptions.size(); ++i) {
        words.push_back(FOptions[i].first);
        // The flag record is needed because an empty value alone doesn't tell a flag from --user=,
        // which must still give two words.
        if (FTakesValue[i]) words.push_back(FOptions[i].second);
    }
    return words;
}
