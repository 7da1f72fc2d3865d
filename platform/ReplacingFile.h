#pragma once
// Files that are read whole and files that are replaced whole. A writer never
// leaves a half-written file in place of a good one: the bytes go to a new
// file beside the target, which is synced, closed and renamed over the
// target, and the folder is synced so the rename itself lasts. Any failure
// removes the temporary file and keeps the old one.
//
// The temporary is ".quillora-<pid>-<n>.tmp" in the target's folder, short
// enough for any target name the file system allows. A writer killed before
// it finished (kill -9, a crash) cannot remove its temporary, so each new
// file first removes, in its folder, the temporaries so named that belong
// to our user and whose process no longer runs. Files named otherwise, and
// those of a writer that still runs, are never touched.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Why the last save failed: the system's reason, and whether a file of the
// target's name was there before (and so is still there, unchanged).
struct TSaveFailure {
    // The system's error number (errno); 0 when the failure was not the
    // system's but the target's kind (FNotRegularTarget).
    int FError = 0;
    // The target names a folder, a pipe or a device: nothing is written there.
    bool FNotRegularTarget = false;
    // A regular file of the target's name existed and has been left as it was.
    bool FPreviousFileKept = false;
};

class TReplacingFile {
public:
    TReplacingFile() = default;
    // Abandons an uncommitted file: the temporary is removed.
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    // Starts a new file beside target, after removing stale temporaries of
    // ours in that folder. False when the target names something other than
    // a plain file, or no temporary file can be made there. An existing
    // target's permissions are kept.
    bool Open(const std::string& target);
    // Buffered; false once any write failed (a full disk, say).
    bool Write(const void* data, size_t size);
    // Flushes, syncs, closes and renames over the target, then syncs the
    // folder. False, with the old file untouched, on any failure.
    bool Commit();

    // Why Open, Write or Commit last failed (all zero while nothing failed).
    const TSaveFailure& Failure() const { return FFailure; }

private:
    static constexpr size_t bufferSize = size_t{1} << 20;
    bool writeAll(const uint8_t* bytes, size_t size);
    bool flush();
    bool syncFolder() const;
    void abandon();
    // Notes the failure (error: an errno value, 0 for none) for Failure and
    // LastSaveFailure, and returns false.
    bool fail(int error, bool notRegularTarget = false);

    std::string FTarget;
    std::string FTemporary;
    int FHandle = -1;
    bool FFailed = false;
    bool FTargetExisted = false;
    TSaveFailure FFailure;
    std::vector<uint8_t> FBuffer;
};

// The failure of the last save through a TReplacingFile on this thread, for
// callers that only see true or false from the writer they called (a bitmap
// or a document saved by name): the message shown then can give the reason.
const TSaveFailure& LastSaveFailure();

// Writes the bytes as the whole new content of name, as TReplacingFile does.
bool WriteFileReplacing(const std::string& name, const uint8_t* bytes, size_t size);

// Why a named file cannot be read.
enum class TReadFailure {
    None,            // it opens as a regular file
    Missing,         // no such name (or a path through something not a folder)
    Folder,          // the name is a folder
    NotRegularFile,  // a pipe, a socket or a device: never read, never waited on
    Unreadable,      // no permission, or another error of the system
    TooLarge,        // larger than the reader allows, or changed while read
};

// Opens name read-only for every reader of files. The name is opened without
// waiting (a named pipe with no writer would otherwise block the open
// forever, and a device may too), and anything but a regular file is refused
// before a byte is read. The descriptor, in blocking mode, or -1 with the
// reason in failure.
int OpenRegularFile(const std::string& name, TReadFailure& failure);
// The reason name cannot be read, found as OpenRegularFile finds it (the
// file is opened and closed again, nothing is read); None when it can.
TReadFailure CheckReadableFile(const std::string& name);

// Reads a whole regular file of at most maxBytes bytes. False (and the
// buffer empty) when it cannot be read completely, with the reason in
// failure when one is given.
bool ReadWholeFile(const std::string& name, uint64_t maxBytes, std::unique_ptr<uint8_t[]>& bytes,
                   size_t& size, TReadFailure* failure = nullptr);
