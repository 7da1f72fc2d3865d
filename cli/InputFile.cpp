/*
 * Turns a command's argument into a path that the readers can open, and tells its kind from its
 * first bytes. Open settles the path first, copying standard input into a scratch folder for "-",
 * and only then sniffs that path, so both sources go through the same recognition. The object owns
 * the scratch folder and removes it when destroyed, so it must outlive every use of Path().
 */
#include "cli/InputFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/OutputFile.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
#include "document/Texts.h"

namespace {

// No reader takes more than an event log holds.
constexpr uint64_t maxStandardInputBytes = 0x7FFFFFFF;
// Enough for every signature and for an event file's first record.
constexpr size_t signatureBytes = 64;

}  // namespace

TFileKind SniffFileKind(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    uint8_t head[signatureBytes] = {};
    file.read(reinterpret_cast<char*>(head), sizeof head);
    // A file that cannot be opened or is empty gives 0 here and ends as Unknown; a shorter one
    // than the buffer is fine, since each test below checks the size first.
    const size_t size = static_cast<size_t>(file.gcount());
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 4 && std::memcmp(head, "WPB2", 4) == 0) return TFileKind::Document;
    if (size >= sizeof png && std::memcmp(head, png, sizeof png) == 0) return TFileKind::Png;
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return TFileKind::Jpeg;
    if (size >= 2 && head[0] == 'B' && head[1] == 'M') return TFileKind::Bitmap;
    // An event file has no header: it is one when its first record is a
    // whole canvas record.
    size_t length = 0;
    // The kind is stored low byte first: bytes 0x34 0x12 would read as 0x1234.
    if (size >= 2 && TEventLog::CheckRecord(head, size, length) == TRecordCheck::Complete &&
        (head[0] | (head[1] << 8)) == KindValue(TEventKind::NewCanvas))
        return TFileKind::Events;
    return TFileKind::Unknown;
}

TInputFile::~TInputFile() {
    if (!FScratchFolder.empty()) {
        std::error_code ignored;
        // The error_code form reports failure without throwing, which a destructor must not do.
        std::filesystem::remove_all(FScratchFolder, ignored);
    }
}

bool TInputFile::copyStandardInput() {
    // Kept in the member before anything else can fail, so the destructor also clears up after a
    // copy that stops halfway.
    FScratchFolder = MakeScratchFolder();
    if (FScratchFolder.empty()) {
        CliError(std::string("cannot make a scratch folder: ") + std::strerror(errno));
        return false;
    }
    FPath = FScratchFolder + "/input";
    std::FILE* out = std::fopen(FPath.c_str(), "wb");
    if (!out) {
        CliError(std::string("cannot make a scratch file: ") + std::strerror(errno));
        return false;
    }
    char buffer[65536];
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A signal that interrupts the read is no end of input; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CliError(Text(TTextId::MsgFileUnreadable) +
                     " (standard input: " + std::strerror(errno) + ")");
            ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // Tested before the write, so the scratch file never grows past the limit; exactly
        // 2147483647 bytes still pass.
        if (total > maxStandardInputBytes) {
            CliError(Text(TTextId::MsgFileBroken) + " (standard input: more than " +
                     std::to_string(maxStandardInputBytes) + " bytes)");
            ok = false;
            break;
        }
        if (std::fwrite(buffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            CliError(std::string("cannot write a scratch file: ") + std::strerror(errno));
            ok = false;
            break;
        }
    }
    // Closing flushes what is still buffered, so a write error may show only here. The file is
    // closed after a failed copy too, but then without a second message.
    if (std::fclose(out) != 0 && ok) {
        CliError(std::string("cannot write a scratch file: ") + std::strerror(errno));
        ok = false;
    }
    return ok;
}

bool TInputFile::Open(const std::string& argument) {
    if (argument == "-") {
        FName = "standard input";
        if (!copyStandardInput()) return false;
    } else {
        FName = argument;
        FPath = argument;
        if (!InputReadable(argument)) return false;
    }
    FKind = SniffFileKind(FPath);
    if (FKind == TFileKind::Unknown) {
        CliError(Text(TTextId::MsgUnknownFormat) + " (" + FName + ")");
        return false;
    }
    return true;
}
