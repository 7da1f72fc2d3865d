/*
 * Resolves an output argument to a path the writers can open, and delivers the bytes afterwards.
 * Prepare comes first, since it fixes the name, the kind and the path; the caller then writes to
 * that path and calls Finish. A non-empty scratch folder is the one sign that standard output is
 * the target: Finish copies only then, and the destructor removes the folder even when a command
 * fails midway.
 */
#include "cli/OutputFile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

std::string MakeScratchFolder() {
    std::error_code error;
    std::string base = std::filesystem::temp_directory_path(error).string();
    if (error || base.empty()) base = "/tmp";
    // mkdtemp overwrites the six X in place, so the string must be writable and is itself the
    // result.
    std::string pattern = base + "/quillora-cli-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

TFileKind FormatKind(const std::string& format) {
    std::string name = format;
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return FileKindOf("." + name);
}

TOutputFile::~TOutputFile() {
    if (!FScratchFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(FScratchFolder, ignored);
    }
}

bool TOutputFile::Prepare(const std::string& argument, const std::string& format,
                          TFileKind fixedKind) {
    FName = argument == "-" ? "standard output" : argument;
    if (!format.empty()) {
        FKind = FormatKind(format);
        if (FKind == TFileKind::Unknown) {
            CliError("--format takes wpb, wpe, bmp, jpg or png, not '" + format + "'");
            return false;
        }
    } else {
        // A command that writes one kind writes it under any name that does
        // not ask for another.
        FKind = argument == "-" ? fixedKind : FileKindOf(argument);
        // Covers unknown extensions: picture.xyz takes the fixed kind, while picture.png keeps its
        // own and is left to the caller to refuse.
        if (FKind == TFileKind::Unknown) FKind = fixedKind;
        if (FKind == TFileKind::Unknown) {
            CliError("cannot tell the format of '" + argument +
                     "' from its name: give --format (wpb, wpe, bmp, jpg or png)");
            return false;
        }
    }
    if (argument != "-") {
        FPath = argument;
        return true;
    }
    FScratchFolder = MakeScratchFolder();
    if (FScratchFolder.empty()) {
        CliError(std::string("cannot make a scratch folder: ") + std::strerror(errno));
        return false;
    }
    FPath = FScratchFolder + "/output";
    return true;
}

bool TOutputFile::Finish() {
    if (FScratchFolder.empty()) return true;
    std::FILE* in = std::fopen(FPath.c_str(), "rb");
    if (!in) {
        CliError(std::string("cannot read the scratch file: ") + std::strerror(errno));
        return false;
    }
    char buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (std::fwrite(buffer, 1, n, stdout) != n) {
            ok = false;
            break;
        }
    }
    std::fclose(in);
    // stdout is buffered, so a write error may show only at the flush.
    if (std::fflush(stdout) != 0) ok = false;
    if (!ok) CliError(std::string("cannot write standard output: ") + std::strerror(errno));
    return ok;
}
