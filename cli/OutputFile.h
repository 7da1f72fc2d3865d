#pragma once
// An output of a command: a file named on the command line, or standard
// output for "-". The writers write files, so for "-" they write a private
// scratch file, which Finish then copies to standard output. The format
// comes from --format, else from the name's extension.
#include <string>

#include "cli/Commands.h"

class TOutputFile {
public:
    TOutputFile() = default;
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Settles the format and the file to write. format is the --format value
    // (empty when not given); a command that writes one kind only names it
    // as fixedKind, which standard output then takes without --format. False,
    // after a message, when no format can be told or the scratch file cannot
    // be made.
    bool Prepare(const std::string& argument, const std::string& format,
                 TFileKind fixedKind = TFileKind::Unknown);

    // Where the writer writes.
    const std::string& Path() const { return FPath; }
    const std::string& Name() const { return FName; }
    TFileKind Kind() const { return FKind; }
    bool ToStandardOutput() const { return !FScratchFolder.empty(); }
    // After a successful write: copies the scratch file to standard output.
    // False, after a message, when standard output does not take it.
    bool Finish();

private:
    std::string FPath;
    std::string FName;
    std::string FScratchFolder;
    TFileKind FKind = TFileKind::Unknown;
};

// The kind a --format value names (wpb, wpe, bmp, jpg, jpeg, png; any case);
// Unknown for anything else.
TFileKind FormatKind(const std::string& format);
// A private folder under the system's temporary folder; empty on failure.
std::string MakeScratchFolder();
