#pragma once
// An input of a command: a file named on the command line, or standard
// input for "-" (copied to a private scratch file first, since the readers
// take files). Its kind comes from its first bytes, never from its name.
#include <string>

#include "cli/Commands.h"

class TInputFile {
public:
    TInputFile() = default;
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    // Makes the argument readable and recognises its kind. False, after the
    // program's message, when it is missing, not a regular file, unreadable
    // or of no kind the program reads.
    bool Open(const std::string& argument);

    // The file the readers read: the argument itself, or the scratch copy.
    const std::string& Path() const { return FPath; }
    // The name for messages: the argument, or "standard input".
    const std::string& Name() const { return FName; }
    TFileKind Kind() const { return FKind; }

private:
    bool copyStandardInput();

    std::string FPath;
    std::string FName;
    std::string FScratchFolder;
    TFileKind FKind = TFileKind::Unknown;
};
