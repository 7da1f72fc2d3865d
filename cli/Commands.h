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

int CommandNew(const TArgs& args);
int CommandInfo(const TArgs& args);
int CommandRender(const TArgs& args);
int CommandReplay(const TArgs& args);
int CommandHistory(const TArgs& args);
int CommandVerify(const TArgs& args);
int CommandHost(const TArgs& args);
int CommandJoin(const TArgs& args);

// Shared by the commands: parsing and file kinds.
enum class TFileKind { Document, Events, Bitmap, Jpeg, Unknown };
TFileKind FileKindOf(const std::string& path);
// Parses a real option value; false (with a message) when it is not a
// finite number within [low, high].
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
