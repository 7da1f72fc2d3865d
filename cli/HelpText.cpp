/*
 * Holds the one table of commands and options, and turns it into terminal help, a roff man page
 * and a bash completion script. makeHelps builds the table, stableHelps completes it on first use
 * and keeps it for the rest of the run, and CommandHelps hands out a reference to it. The lookups
 * return pointers into that table, which the command-line parser also checks options against, so
 * an entry here decides both what is accepted and what is described. The text builders return
 * strings and print nothing. Table order is display order in all of them.
 */
#include "cli/HelpText.h"

#include <cstdio>
#include <string_view>

#ifndef QUILLORA_VERSION
// A build that defines QUILLORA_VERSION as a string literal wins; otherwise VersionLine gives
// "quillora-cli 0".
#define QUILLORA_VERSION "0"
#endif

namespace {

// One shared entry, copied into the option lists. A null FValue marks a flag, which takes no
// value. The short form -h has no entry of its own; FindOption maps it here.
const TOptionHelp helpOption{"--help", nullptr, "this command's help (also -h)"};

// Must stay a single line: ManPage passes it whole to roff, which guards only the very first
// character, so a line break followed by a full stop would be read as a roff request.
const char* const filesText =
    "The type of an input is recognised from its first bytes, whatever its name: a document "
    "(\"WPB2\"), a BMP, JPEG or PNG image, or an event file (which has no header; its first "
    "record must be a canvas record). The extension of an output decides what is written: .wpb, "
    ".wpe, .bmp, .jpg (.jpeg) or .png; --format decides instead, and must be given when the "
    "output has no such extension (new, replay and history write one kind only and need none). "
    "A file name of - reads standard input or writes standard output.";

const char* const passwordOptionsText =
    "The password is never taken from the command line, where other users can read it. A host "
    "without a password is open to anyone who reaches its port, and says so on stderr.";

// Host and guest differ only in the first group; the common options follow it, so the role's own
// options head the help. --port and --user appear in both groups because their texts and defaults
// differ.
std::vector<TOptionHelp> netOptions(bool isHost) {
    std::vector<TOptionHelp> options;
    if (isHost) {
        options.push_back({"--bind", "ADDRESS",
                           "the local address (or host name) to listen on (default: every "
                           "interface)"});
        options.push_back({"--port", "N", "port to listen on (default 9001; 0 picks a free one)"});
        options.push_back({"--user", "NAME", "your name (default \"host\")"});
        options.push_back({"--width", "N", "canvas width, 1..3000 (default 600)"});
        options.push_back({"--height", "N", "canvas height, 1..3000 (default 600)"});
        options.push_back({"--members", "N", "most members including you, 2..4 (default 3)"});
        options.push_back({"--layers", "N", "layers per member, 1..4 (default 2)"});
    } else {
        options.push_back(
            {"--address", "HOST", "the host's name or IPv4 address (default 127.0.0.1)"});
        options.push_back({"--port", "N", "the host's port (default 9001)"});
        options.push_back({"--user", "NAME", "your name (default \"guest\")"});
    }
    const std::vector<TOptionHelp> common = {
        {"--password-env", "VAR",
         "read the password from environment variable VAR (default QUILLORA_PASSWORD; empty "
         "when unset)"},
        {"--password-file", "FILE", "read the password from the first line of FILE"},
        {"--draw", "FILE",
         "draw the strokes and layer edits of an event file as your own; the records left out "
         "(layer structure, whole picture) are named on stderr"},
        {"--wait-members", "N", "start drawing once N members (you included) are present"},
        {"--save", "OUT.wpb",
         "save the picture when the run ends (what the others sent and was not applied yet is "
         "left out, so an interrupt ends the run at once)"},
        {"--record", "OUT.wpe", "save every member's records (the merged log) when the run ends"},
        {"--duration", "S",
         "end the run after S seconds (default: the host runs until interrupted, a guest until "
         "the host goes away)"},
        {"--until-drawn", nullptr,
         "end the run once your --draw file is drawn and sent, and what the others sent is "
         "applied (after --settle S)"},
        {"--settle", "S", "seconds to wait with --until-drawn (default 2)"},
        helpOption,
    };
    options.insert(options.end(), common.begin(), common.end());
    return options;
}

const char* const netDetails =
    "Chat lines typed on standard input are sent to the others; chat lines of the members are "
    "printed on stdout. Notices (joins, departures, refusals with their reason) and the member "
    "list, once each time it changes, go to stderr.";

// The fields of an entry are name, synopsis, summary, details and options. A synopsis holds one
// usage form per line, so "new" has two. Summaries carry no final full stop, since ManPage adds
// one. Details may be empty but not null, because the builders test their first character; a blank
// line in them separates paragraphs.
std::vector<TCommandHelp> makeHelps() {
    std::vector<TCommandHelp> helps;
    helps.push_back(
        {"new",
         "--width W --height H [--paper RRGGBB] OUT.wpb\nOUT.wpb W H",
         "a blank picture of one layer",
         "Writes a blank picture of one layer, W x H pixels (1..5000 each), over the paper "
         "colour. OUT must not exist yet: a new picture never replaces a file. OUT may be - "
         "(standard output).",
         {{"--width", "W", "canvas width in pixels, 1..5000"},
          {"--height", "H", "canvas height in pixels, 1..5000"},
          {"--paper", "RRGGBB", "paper colour as six hexadecimal digits (default FFFFFF)"},
          helpOption}});
    helps.push_back(
        {"info",
         "[--json] FILE",
         "size, layers, history and validity of a picture",
         "Prints what a picture holds. For an event file the canvas is the size the replay ends "
         "at; a file that does not replay is not valid, and the record number and byte offset "
         "where its data broke are given. A 32-bit BMP with an alpha channel is read as opaque, "
         "and info says \"alpha ignored\".\n\n"
         "With --json a single JSON object is printed, with the keys: \"file\" (the name given), "
         "\"type\" (\"document\", \"event file\", \"bmp\", \"jpeg\" or \"png\"), \"width\" and "
         "\"height\" (the canvas, after replay for an event file; absent when it does not replay), "
         "\"valid\" (true or false), "
         "\"status\" (the validity in words); for documents also \"paper\" (\"RRGGBB\"), "
         "\"layers\" (an array of objects with \"mode\", \"opacity\" and \"visible\"), "
         "\"active_layer\" and \"no_export\"; for documents and event files \"history_bytes\", "
         "\"records\" and \"record_kinds\" (an object of record names and their counts); for "
         "images \"alpha_ignored\"; and, when the data broke, \"error\": an object with "
         "\"record\" (numbered from 1), \"offset\" (in bytes) and \"reason\".",
         {{"--json", nullptr, "print one JSON object instead of text"}, helpOption}});
    helps.push_back(
        {"render",
         "[--scale S] [--quality Q] [--format F] IN OUT",
         "the picture as the program shows it, as an image",
         "Writes the composite of IN (any picture; an event file is replayed to its end) as a "
         "BMP, JPEG or PNG image.",
         {{"--scale", "S",
           "0.01..100: an event file is replayed at this scale, any other picture is stretched"},
          {"--quality", "Q", "JPEG quality, 1..100 (default 90)"},
          {"--format", "F", "the output format: bmp, jpg or png"},
          helpOption}});
    helps.push_back({"replay",
                     "[--scale S] IN.wpe OUT.wpb",
                     "replay an event file into a document and save it",
                     "",
                     {{"--scale", "S", "replay at this scale, 0.01..100"}, helpOption}});
    helps.push_back({"history",
                     "IN.wpb OUT.wpe",
                     "write a document's embedded history as an event file",
                     "",
                     {helpOption}});
    helps.push_back({"verify",
                     "IN.wpb",
                     "replay the embedded history and compare every layer",
                     "Exit status 0 when the history rebuilds every layer exactly, 1 otherwise "
                     "(the first difference is printed).",
                     {helpOption}});
    // The empty details of host and join are only placeholders: stableHelps finds the two entries
    // by name and fills them in, so renaming either command means changing the comparison there
    // too.
    helps.push_back({"host", "[options]", "host a shared picture", "", netOptions(true)});
    helps.push_back({"join", "[options]", "join a shared picture", "", netOptions(false)});
    // The only entry without options, not even --help. FindOption therefore returns null for any
    // name here, CommandHelpText leaves out the options section, and BashCompletion treats the
    // command separately.
    helps.push_back({"help", "[COMMAND]", "the overall help, or a command's help", "", {}});
    return helps;
}

// host and join share their details, made of two pieces; the joined text
// lives as long as the table.
const std::vector<TCommandHelp>& stableHelps() {
    // Must be declared before helps, whose initialiser takes a pointer into this string. Statics
    // are destroyed in reverse order, so the string also outlives the table. It must not be
    // modified afterwards, or the stored pointers could dangle.
    static const std::string netText = std::string(netDetails) + " " + passwordOptionsText;
    static std::vector<TCommandHelp> helps = [] {
        std::vector<TCommandHelp> made = makeHelps();
        for (TCommandHelp& command : made) {
            // string_view makes this a comparison of characters; comparing the bare pointers would
            // depend on where the literals happen to be stored.
            if (std::string_view(command.FName) == "host" ||
                std::string_view(command.FName) == "join")
                command.FDetails = netText.c_str();
        }
        return made;
    }();
    return helps;
}

// Breaks text into lines of at most width characters, each starting with
// indent spaces.
std::string wrap(const std::string& text, size_t indent, size_t width) {
    // Words are collected in line and written out by flush, so every line produced ends with a
    // newline and empty text gives an empty string. Runs of spaces shrink to one. A word longer
    // than the space available is not split; it gets a line of its own that runs past the width.
    std::string out;
    std::string line;
    size_t start = 0;
    auto flush = [&] {
        out += std::string(indent, ' ') + line + "\n";
        line.clear();
    };
    // The bound includes text.size() so that empty text still makes one harmless pass. The last
    // word sets end to the size and start to one past it, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!word.empty()) {
            // The width counts the indent and the joining space. With indent 22, width 79 and 50
            // characters collected, a 6-letter word gives 22 + 50 + 1 + 6 = 79 and stays; a
            // 7-letter word gives 80 and starts a new line.
            if (!line.empty() && indent + line.size() + 1 + word.size() > width) flush();
            line += (line.empty() ? "" : " ") + word;
        }
        // A single newline only ends the current line. Two in a row also write an empty line, and
        // the second is skipped here so that it isn't handled again on the next pass.
        if (end < text.size() && text[end] == '\n') {
            if (!line.empty()) flush();
            if (end + 1 < text.size() && text[end + 1] == '\n') {
                out += "\n";
                ++end;
            }
        }
        start = end + 1;
    }
    if (!line.empty()) flush();
    return out;
}

// Splits at newlines and keeps empty pieces: "a\n\nb" gives "a", "" and "b". Empty text gives one
// empty piece, so a synopsis always has at least one form.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string optionLabel(const TOptionHelp& option) {
    std::string label = option.FName;
    if (option.FValue) label += std::string(" ") + option.FValue;
    return label;
}

// Text for roff: backslashes and minus signs escaped, and a line that would
// begin with a control character guarded.
std::string roff(const std::string& text) {
    // Only the start of the whole text is guarded, so callers pass one output line at a time:
    // ".wpb" becomes "\&.wpb", where \& prints nothing. Font changes and text already escaped must
    // be added outside this call, or their backslashes would be escaped again.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// The full line width, indent included.
constexpr size_t textWidth = 79;
// Column where descriptions start. The --help and --version lines in UsageText are aligned to it
// by hand and must be changed along with it.
constexpr size_t optionColumn = 22;

}  // namespace

const std::vector<TCommandHelp>& CommandHelps() {
    return stableHelps();
}

// Matches the exact, case-sensitive name and returns null when there is none. The pointer refers
// to the static table, so it stays valid and must not be deleted.
const TCommandHelp* FindCommandHelp(const std::string& name) {
    for (const TCommandHelp& command : CommandHelps())
        if (name == command.FName) return &command;
    return nullptr;
}

const TOptionHelp* FindOption(const TCommandHelp& command, const std::string& name) {
    // The name is expected with its dashes and without an attached =VALUE.
    const std::string wanted = name == "-h" ? "--help" : name;
    for (const TOptionHelp& option : command.FOptions)
        if (wanted == option.FName) return &option;
    return nullptr;
}

std::string VersionLine() {
    return std::string("quillora-cli ") + QUILLORA_VERSION;
}

std::string UsageText() {
    std::string text = "usage: quillora-cli COMMAND [ARGS]\n\ncommands:\n";
    for (const TCommandHelp& command : CommandHelps()) {
        std::string label = std::string("  ") + command.FName;
        // At least one space must separate label and summary. "  history" is 9 characters and gets
        // 13 spaces; a label of 22 or more puts the summary on the next line, indented to the same
        // column.
        if (label.size() + 1 > optionColumn)
            label += "\n" + std::string(optionColumn, ' ');
        else
            label += std::string(optionColumn - label.size(), ' ');
        text += label + command.FSummary + "\n";
    }
    text +=
        "\n"
        "  --help              this text; 'quillora-cli COMMAND --help' or\n"
        "                      'quillora-cli help COMMAND' for one command\n"
        "  --version           the version\n\n";
    text += wrap(filesText, 0, textWidth);
    text +=
        "\nOptions may be given as --option VALUE or --option=VALUE; -- ends the options.\n"
        "Exit status: 0 success, 1 an input was refused (the reason on stderr), 2 a wrong\n"
        "command line.\n";
    return text;
}

std::string CommandHelpText(const TCommandHelp& command) {
    std::string text;
    bool first = true;
    // Later forms get seven spaces, the length of "usage: ", so that all forms line up.
    for (const std::string& form : lines(command.FSynopsis)) {
        text += std::string(first ? "usage: " : "       ") + "quillora-cli " + command.FName + " " +
                form + "\n";
        first = false;
    }
    text += "\n" + wrap(command.FSummary, 0, textWidth);
    if (command.FDetails[0] != '\0') text += "\n" + wrap(command.FDetails, 0, textWidth);
    if (!command.FOptions.empty()) {
        text += "\noptions:\n";
        for (const TOptionHelp& option : command.FOptions) {
            std::string label = "  " + optionLabel(option);
            std::string body = wrap(option.FText, optionColumn, textWidth);
            // The body already has 22 spaces before each line, so the label replaces as many of
            // them as it is long. "  --width W" takes 11 and leaves 11. "  --password-file FILE"
            // is 22 long, leaves no room for the two-space gap, and stands on its own line. Option
            // texts must not be empty: wrap would return an empty string and substr would throw.
            if (label.size() + 2 <= optionColumn) {
                text += label + body.substr(label.size());
            } else {
                text += label + "\n" + body;
            }
        }
    }
    return text;
}

std::string ManPage() {
    std::string page;
    // The date argument is left empty, so the page depends only on the table and the version. The
    // fixed strings in this function are escaped by hand and bypass roff.
    page += ".TH QUILLORA-CLI 1 \"\" \"" + VersionLine() + "\" \"User Commands\"\n";
    page += ".SH NAME\nquillora\\-cli \\- inspect, render, replay and share Quillora pictures\n";
    page += ".SH SYNOPSIS\n";
    for (const TCommandHelp& command : CommandHelps()) {
        for (const std::string& form : lines(command.FSynopsis)) {
            page +=
                ".B quillora\\-cli\n" + roff(std::string(command.FName) + " " + form) + "\n.br\n";
        }
    }
    page += ".SH DESCRIPTION\n";
    page +=
        "The headless command\\-line tool of the Quillora painting program, on the same core: "
        "it makes blank pictures, inspects, renders, replays and verifies pictures, and hosts "
        "or joins a shared picture without windows.\n.PP\n";
    page += roff(filesText) + "\n.PP\n";
    page += roff("Options may be given as --option VALUE or --option=VALUE; -- ends the options.") +
            "\n";
    page += ".SH COMMANDS\n";
    for (const TCommandHelp& command : CommandHelps()) {
        // The first form is the item's tag; further forms open its body.
        bool firstForm = true;
        for (const std::string& form : lines(command.FSynopsis)) {
            // For "new" this writes .TP, the first form as the tag, then the second form in bold
            // followed by .br, which keeps the summary from running on in the same line.
            page += std::string(firstForm ? ".TP\n" : "") + ".B " +
                    roff(std::string(command.FName) + " " + form) + "\n" +
                    (firstForm ? "" : ".br\n");
            firstForm = false;
        }
        page += roff(command.FSummary) + ".\n";
        if (command.FDetails[0] != '\0') {
            // Each paragraph goes through roff alone, so its first character is guarded, and .IP
            // keeps it indented under the command. The empty pieces between paragraphs are
            // dropped.
            for (const std::string& paragraph : lines(command.FDetails)) {
                if (paragraph.empty()) continue;
                page += ".IP\n" + roff(paragraph) + "\n";
            }
        }
        for (const TOptionHelp& option : command.FOptions) {
            // Described once for all commands in the OPTIONS section below.
            if (std::string_view(option.FName) == "--help") continue;
            // .RS and .RE nest the option one level below its command; they must stay paired, or
            // the indentation would grow with each option.
            page += ".RS\n.TP\n.B " + roff(option.FName);
            if (option.FValue) page += std::string(" ") + "\\fI" + roff(option.FValue) + "\\fR";
            page += "\n" + roff(option.FText) + "\n.RE\n";
        }
    }
    page +=
        ".SH OPTIONS\n.TP\n.B \\-\\-help\nThe overall help; after a command, that command's "
        "help.\n.TP\n.B \\-\\-version\nThe version.\n";
    page +=
        ".SH EXIT STATUS\n0 success, 1 an input was refused (the reason on stderr), 2 a wrong "
        "command line.\n";
    page +=
        ".SH ENVIRONMENT\n.TP\n.B QUILLORA_PASSWORD\nThe password of host and join unless "
        "\\-\\-password\\-env or \\-\\-password\\-file names another source.\n";
    page += ".SH SEE ALSO\n.BR quillora (1)\n";
    return page;
}

std::string BashCompletion() {
    std::string script =
        "# bash completion for quillora-cli\n"
        "_quillora_cli() {\n"
        "    local cur prev command\n"
        "    cur=${COMP_WORDS[COMP_CWORD]}\n"
        "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W '";
    // Names and options are pasted into single-quoted shell words, so none of them may contain a
    // single quote.
    for (const TCommandHelp& command : CommandHelps()) script += std::string(command.FName) + " ";
    script +=
        "--help --version' -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    command=${COMP_WORDS[1]}\n"
        "    case $command in\n";
    for (const TCommandHelp& command : CommandHelps()) {
        // flags is a space-separated word list for compgen, while valued is a case pattern joined
        // by bars. For render they are "--scale --quality --format --help " and
        // "--scale|--quality|--format".
        std::string flags, valued;
        for (const TOptionHelp& option : command.FOptions) {
            flags += std::string(option.FName) + " ";
            if (option.FValue) valued += std::string(valued.empty() ? "" : "|") + option.FName;
        }
        script += std::string("    ") + command.FName + ")\n";
        if (std::string_view(command.FName) == "help") {
            // help takes a command's name.
            std::string names;
            for (const TCommandHelp& other : CommandHelps())
                names += std::string(other.FName) + " ";
            script += "        COMPREPLY=($(compgen -W '" + names + "' -- \"$cur\"))\n        ;;\n";
            continue;
        }
        // Without this test, a command with only flags, such as verify, would get a case branch
        // with an empty pattern, which is a shell syntax error.
        if (!valued.empty()) {
            // The shell takes the first matching branch, so the options with their own candidates
            // must come before the general pattern, which lists them again without effect. After
            // any other option with a value, the function returns without offering anything.
            script +=
                "        case $prev in\n"
                "        --format) COMPREPLY=($(compgen -W 'wpb wpe bmp jpg png' -- \"$cur\")); "
                "return ;;\n"
                "        --draw|--save|--record|--password-file) COMPREPLY=($(compgen -f -- "
                "\"$cur\")); return ;;\n"
                "        " +
                valued +
                ") return ;;\n"
                "        esac\n";
        }
        // A word beginning with a dash is completed from the command's options, any other word as
        // a file name.
        script += "        if [[ $cur == -* ]]; then\n            COMPREPLY=($(compgen -W '" +
                  flags +
                  "' -- \"$cur\"))\n        else\n            COMPREPLY=($(compgen -f -- "
                  "\"$cur\"))\n        fi\n        ;;\n";
    }
    // With -o filenames, bash treats the candidates as file names, for example adding a slash
    // after a directory and quoting special characters.
    script +=
        "    esac\n"
        "}\n"
        "complete -o filenames -F _quillora_cli quillora-cli\n";
    return script;
}
