#pragma once
// Growable byte buffers, in which event logs, network data and every file
// format are put together and taken apart. Multi-byte values are
// little-endian with no alignment. Files read or written piece by piece go
// through TBinaryFile (BinaryFile.h).
#include <cstdint>
#include <memory>
#include <string>

// A growable byte buffer with separate read and write cursors. Records are
// appended at the write cursor and consumed at the read cursor.
//
// Invariant: 0 <= FReadPos <= FCapacity, 0 <= FWritePos <= FCapacity. The
// data are the bytes 0 .. FWritePos - 1.
//
// Pointers from Memory, ReadPointer and WritePointer become invalid after
// any write that grows the buffer.
class TByteBuffer {
public:
    // Allocates capacity bytes; the capacity is also the minimum growth step.
    // A negative capacity is taken as 0.
    explicit TByteBuffer(int32_t capacity);
    ~TByteBuffer();
    TByteBuffer(const TByteBuffer&) = delete;
    TByteBuffer& operator=(const TByteBuffer&) = delete;

    // Makes room for n more bytes after the write cursor: the block grows by
    // max(n, FGrowBy, its capacity) when the bytes do not fit, so it at least
    // doubles. Near the 32-bit limit it grows to the limit if the bytes fit
    // there; otherwise it returns false and changes nothing. When the system
    // has no memory for the doubled block it grows by just what is needed,
    // and with none for that either it returns false and changes nothing.
    bool EnsureRoom(int32_t n);

    // Writes at FWritePos + offset. With offset 0 the write cursor advances by
    // the value's size; with any other offset it stays, so a caller can patch
    // a value at a known distance from the cursor. Returns false when no room
    // could be made or the target lies outside the buffer (nothing written).
    bool WriteByte(uint8_t value, int32_t offset = 0);
    bool WriteWord(uint16_t value, int32_t offset = 0);
    bool WriteSmallInt(int16_t value, int32_t offset = 0);
    bool WriteInt(int32_t value, int32_t offset = 0);
    bool WriteBytes(const void* data, int32_t count);

    // Fast reads at FReadPos + offset for callers that checked Remaining
    // first. With offset 0 the read cursor advances by the size, otherwise it
    // stays (a peek). They do not check the data length, but they never touch
    // memory outside the block: a read past the block yields 0.
    uint8_t ReadByte(int32_t offset = 0);
    uint16_t ReadWord(int32_t offset = 0);
    int16_t ReadSmallInt(int32_t offset = 0);
    int32_t ReadInt(int32_t offset = 0);

    // Checked reads for bytes that come from outside: they succeed only when
    // the whole value lies within the data (before FWritePos); on failure the
    // value is 0 and the cursor stays.
    bool TryReadByte(uint8_t& value);
    bool TryReadWord(uint16_t& value);
    bool TryReadSmallInt(int16_t& value);
    bool TryReadInt(int32_t& value);

    // Copies count bytes to destination and advances the read cursor. When
    // fewer than count bytes remain nothing is copied, the cursor stays, and
    // the number of remaining bytes is returned; otherwise count is returned.
    int32_t ReadBytes(void* destination, int32_t count);

    // FReadPos += n, after EnsureRoom(n) when n > 0. The cursor stays within
    // 0 .. FCapacity.
    void SkipRead(int32_t n);
    // FWritePos += n; n may be negative to take back bytes just written. The
    // cursor stays within 0 .. FCapacity.
    void SkipWrite(int32_t n);
    // The write cursor is kept within 0 .. FCapacity.
    void SetWritePos(int32_t n);
    void RewindRead() { FReadPos = 0; }
    // Both cursors 0; the capacity stays.
    void Clear() { FReadPos = FWritePos = 0; }

    uint8_t* Memory() const { return FBuffer.get(); }
    uint8_t* ReadPointer() const { return FBuffer.get() + FReadPos; }
    uint8_t* WritePointer() const { return FBuffer.get() + FWritePos; }
    int32_t Remaining() const { return FWritePos - FReadPos; }

    // Progress of the read cursor through the data in percent; 100 when the
    // buffer holds nothing.
    double ReadPercent() const;

    // Replaces the block by one of exactly the file's size holding the whole
    // file; both cursors at the start and end of it. A file that cannot be
    // read (missing, unreadable, larger than 2 GiB - 1, shorter than it said)
    // leaves an empty buffer (both cursors 0) and returns false.
    bool LoadFromFile(const std::string& name);

    int32_t ReadPos() const { return FReadPos; }
    int32_t WritePos() const { return FWritePos; }
    int32_t Capacity() const { return FCapacity; }
    int32_t GrowBy() const { return FGrowBy; }

private:
    // True when size bytes at position lie inside the block.
    bool inBlock(int64_t position, int64_t size) const {
        return position >= 0 && position + size <= FCapacity;
    }
    bool writeValue(const void* bytes, int32_t size, int32_t offset);
    void readValue(void* bytes, int32_t size, int32_t offset);
    bool tryReadValue(void* bytes, int32_t size);

    std::unique_ptr<uint8_t[]> FBuffer;
    int32_t FReadPos = 0;
    int32_t FCapacity = 0;
    int32_t FWritePos = 0;
    int32_t FGrowBy = 0;
};
