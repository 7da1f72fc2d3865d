#pragma once
// The commands of quillora-cli. Each takes the arguments after the command
// name and returns the exit status.
#include <string>
#include <vector>

class TMessageSink;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

using TArgs = std::vector<std::string>;
class TCommandLine;

// Parses a command's arguments by its options in the help table. False when
// the command is done already: its help was asked for and printed (status
// 0) or the command line is wrong (status 2, the message on stderr).
bool ParseCommandLine(const char* command, const TArgs& args, TCommandLine& line, int& status);
// Prints the message (when not empty) and the command's usage lines on
// stderr; returns kExitUsage.
int UsageError(const char* command, const std::string& text);

int CommandNew(const TArgs& args);
int CommandInfo(const TArgs& args);
int CommandRender(const TArgs& args);
int CommandReplay(const TArgs& args);
int CommandHistory(const TArgs& args);
int CommandVerify(const TArgs& args);
int CommandHost(const TArgs& args);
int CommandJoin(const TArgs& args);

// Shared by the commands: parsing and file kinds.
enum class TFileKind { Document, Events, Bitmap, Jpeg, Png, Unknown };
// The kind an output's name asks for, by its extension.
TFileKind FileKindOf(const std::string& path);
// The kind of a file's content, from its first bytes: a document, an image,
// or an event file (whose first record must be a whole canvas record).
TFileKind SniffFileKind(const std::string& path);
// Parses a real option value; false (with a message, the limits written as
// plain numbers) when it is not a finite number within [low, high].
bool ParseReal(const std::string& option, const std::string& text, double low, double high,
               double& value);
bool ParseInt(const std::string& option, const std::string& text, long low, long high, long& value);
// Prints "quillora-cli: <text>" on stderr.
void CliError(const std::string& text);
// True when path names a regular file that opens for reading, found as the
// file readers find it (a named pipe is never waited on). Otherwise false,
// after the program's message naming what the path is instead.
bool InputReadable(const std::string& path);
// The message for a save to path that failed: the system's reason, and the
// previous file named as kept only when there was one.
std::string SaveFailedText(const std::string& path);
// The program's message sink for saves through the core: its bare "could not
// be saved" becomes SaveFailedText, so it tells the reason.
TMessageSink& SaveMessageSink(const std::string& path);
