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

private:
    static constexpr size_t bufferSize = size_t{1} << 20;
    bool writeAll(const uint8_t* bytes, size_t size);
    bool flush();
    bool syncFolder() const;
    void abandon();

    std::string FTarget;
    std::string FTemporary;
    int FHandle = -1;
    bool FFailed = false;
    std::vector<uint8_t> FBuffer;
};

// Writes the bytes as the whole new content of name, as TReplacingFile does.
bool WriteFileReplacing(const std::string& name, const uint8_t* bytes, size_t size);

// Reads a whole regular file of at most maxBytes bytes. False (and the
// buffer empty) when it cannot be read completely.
bool ReadWholeFile(const std::string& name, uint64_t maxBytes, std::unique_ptr<uint8_t[]>& bytes,
                   size_t& size);
