#pragma once
// Binary files read and written in sequence through an operating-system
// file descriptor, and the questions asked of files by name: a file's size,
// and a whole file read at once (TByteBuffer::LoadFromFile).
#include <cstdint>
#include <memory>
#include <string>

// A thin wrapper over an operating-system file for sequential binary reading
// and writing. A file that could not be opened transfers nothing.
class TBinaryFile {
public:
    TBinaryFile() = default;
    ~TBinaryFile();
    TBinaryFile(const TBinaryFile&) = delete;
    TBinaryFile& operator=(const TBinaryFile&) = delete;

    // Opens an existing regular file read-only at position 0, as every reader
    // of files opens them (OpenRegularFile): without waiting, so a named pipe
    // or a device can neither block nor be read. Closes any file open before.
    // Returns false when the name is missing or not a regular file.
    bool OpenForRead(const std::string& name);
    // Creates the file, or truncates an existing one, for writing at
    // position 0. Returns false when it cannot be created.
    bool CreateForWrite(const std::string& name);

    // Bytes read (less than count only at the end of the file); negative
    // when no file is open or the read failed.
    int32_t ReadBuffer(void* buffer, int32_t count);
    // Bytes written; negative when no file is open or the write failed.
    int32_t WriteBuffer(const void* buffer, int32_t count);

    // A 32-bit value; 0 when fewer than 4 bytes could be read.
    int32_t ReadInt();
    // The checked form: false when fewer than 4 bytes could be read.
    bool TryReadInt(int32_t& value);
    bool WriteInt(int32_t value);

    void Close();
    bool IsOpen() const { return FHandle >= 0; }

    // Size of a named file in bytes; -1 when it cannot be opened.
    static int64_t FileSizeOf(const std::string& name);
    // Reads a whole regular file of at most maxBytes bytes into a new block
    // of exactly its size. The name is opened as OpenForRead opens it, so a
    // pipe or a device cannot block the call. False, with block and size unchanged,
    // when the file is missing, not a regular file, larger than maxBytes or
    // shorter than it said.
    static bool ReadWhole(const std::string& name, int64_t maxBytes,
                          std::unique_ptr<uint8_t[]>& block, int64_t& size);

private:
    // The POSIX descriptor; -1 when closed (0 is a valid descriptor here).
    int FHandle = -1;
};
