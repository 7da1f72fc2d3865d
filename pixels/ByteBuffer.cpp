#include "pixels/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "pixels/BinaryFile.h"

namespace {

constexpr int64_t maxCapacity = std::numeric_limits<int32_t>::max();

}  // namespace

TByteBuffer::TByteBuffer(int32_t capacity) {
    capacity = std::max<int32_t>(capacity, 0);
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
    FCapacity = FGrowBy = capacity;
}

TByteBuffer::~TByteBuffer() = default;

bool TByteBuffer::EnsureRoom(int32_t n) {
    if (n <= 0) return true;
    const int64_t needed = static_cast<int64_t>(FWritePos) + n;
    if (needed <= FCapacity) return true;
    // The block at least doubles, so a log or queue filled by many small
    // writes is copied a number of times that grows with the logarithm of
    // its size, not with the size itself.
    int64_t step = std::max<int64_t>({int64_t{n}, int64_t{FGrowBy}, int64_t{FCapacity}});
    // Grow at least to what is needed, even if the write cursor was moved
    // near the end of the block.
    step = std::max<int64_t>(step, needed - FCapacity);
    int64_t newCapacity = static_cast<int64_t>(FCapacity) + step;
    if (newCapacity > maxCapacity) {
        // The usual step would pass the 32-bit limit; take just what is
        // needed if that still fits.
        if (needed > maxCapacity) return false;
        newCapacity = maxCapacity;
    }
    // Near the limit the doubled block is gigabytes: when the system cannot
    // give it, just what is needed is tried, and when not even that is
    // there the write is refused and nothing changes (the core throws nothing).
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(newCapacity)]);
    if (!grown && newCapacity > needed) {
        newCapacity = needed;
        grown.reset(new (std::nothrow) uint8_t[static_cast<size_t>(newCapacity)]);
    }
    if (!grown) return false;
    if (FCapacity > 0) std::memcpy(grown.get(), FBuffer.get(), static_cast<size_t>(FCapacity));
    FBuffer = std::move(grown);
    FCapacity = static_cast<int32_t>(newCapacity);
    return true;
}

bool TByteBuffer::writeValue(const void* bytes, int32_t size, int32_t offset) {
    if (!EnsureRoom(size)) return false;
    const int64_t position = static_cast<int64_t>(FWritePos) + offset;
    // A patch at a negative offset may point before the block, or a positive
    // one past the room just made: refuse those instead of writing outside.
    if (!inBlock(position, size)) return false;
    std::memcpy(FBuffer.get() + position, bytes, static_cast<size_t>(size));
    if (offset == 0) FWritePos += size;
    return true;
}

bool TByteBuffer::WriteByte(uint8_t value, int32_t offset) {
    return writeValue(&value, 1, offset);
}

bool TByteBuffer::WriteWord(uint16_t value, int32_t offset) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return writeValue(bytes, 2, offset);
}

bool TByteBuffer::WriteSmallInt(int16_t value, int32_t offset) {
    return WriteWord(static_cast<uint16_t>(value), offset);
}

bool TByteBuffer::WriteInt(int32_t value, int32_t offset) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return writeValue(bytes, 4, offset);
}

bool TByteBuffer::WriteBytes(const void* data, int32_t count) {
    if (count <= 0) return count == 0;
    if (data == nullptr) return false;
    if (!EnsureRoom(count)) return false;
    std::memcpy(FBuffer.get() + FWritePos, data, static_cast<size_t>(count));
    FWritePos += count;
    return true;
}

void TByteBuffer::readValue(void* bytes, int32_t size, int32_t offset) {
    const int64_t position = static_cast<int64_t>(FReadPos) + offset;
    if (inBlock(position, size))
        std::memcpy(bytes, FBuffer.get() + position, static_cast<size_t>(size));
    else
        std::memset(bytes, 0, static_cast<size_t>(size));
    if (offset == 0) FReadPos += size;
}

uint8_t TByteBuffer::ReadByte(int32_t offset) {
    uint8_t b = 0;
    readValue(&b, 1, offset);
    return b;
}

uint16_t TByteBuffer::ReadWord(int32_t offset) {
    uint8_t b[2];
    readValue(b, 2, offset);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

int16_t TByteBuffer::ReadSmallInt(int32_t offset) {
    return static_cast<int16_t>(ReadWord(offset));
}

int32_t TByteBuffer::ReadInt(int32_t offset) {
    uint8_t b[4];
    readValue(b, 4, offset);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) |
                                (static_cast<uint32_t>(b[3]) << 24));
}

bool TByteBuffer::tryReadValue(void* bytes, int32_t size) {
    if (FReadPos < 0 || Remaining() < size) {
        std::memset(bytes, 0, static_cast<size_t>(size));
        return false;
    }
    readValue(bytes, size, 0);
    return true;
}

bool TByteBuffer::TryReadByte(uint8_t& value) {
    return tryReadValue(&value, 1);
}

bool TByteBuffer::TryReadWord(uint16_t& value) {
    uint8_t b[2];
    const bool ok = tryReadValue(b, 2);
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return ok;
}

bool TByteBuffer::TryReadSmallInt(int16_t& value) {
    uint16_t w = 0;
    const bool ok = TryReadWord(w);
    value = static_cast<int16_t>(w);
    return ok;
}

bool TByteBuffer::TryReadInt(int32_t& value) {
    if (FReadPos < 0 || Remaining() < 4) {
        value = 0;
        return false;
    }
    value = ReadInt();
    return true;
}

int32_t TByteBuffer::ReadBytes(void* destination, int32_t count) {
    if (count <= 0) return 0;
    const int32_t remaining = Remaining();
    if (remaining < count) return remaining;
    // The data always lie inside the block, so this holds whenever the
    // cursors are in their normal order; the check keeps a stray cursor from
    // reading outside it.
    if (!inBlock(FReadPos, count) || destination == nullptr) return 0;
    std::memcpy(destination, FBuffer.get() + FReadPos, static_cast<size_t>(count));
    FReadPos += count;
    return count;
}

void TByteBuffer::SkipRead(int32_t n) {
    if (n > 0) {
        EnsureRoom(n);
        // Never past the block, so ReadPointer stays a pointer into it.
        FReadPos =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(FReadPos) + n, FCapacity));
    } else {
        FReadPos = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(FReadPos) + n, 0));
    }
}

void TByteBuffer::SkipWrite(int32_t n) {
    SetWritePos(static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(FWritePos) + n, 0, FCapacity)));
}

void TByteBuffer::SetWritePos(int32_t n) {
    FWritePos = std::clamp<int32_t>(n, 0, FCapacity);
}

double TByteBuffer::ReadPercent() const {
    if (FCapacity == 0 || FWritePos == 0) return 100.0;
    return static_cast<double>(FReadPos) / static_cast<double>(FWritePos) * 100.0;
}

bool TByteBuffer::LoadFromFile(const std::string& name) {
    FReadPos = FWritePos = 0;
    std::unique_ptr<uint8_t[]> block;
    int64_t size = 0;
    if (!TBinaryFile::ReadWhole(name, maxCapacity, block, size)) return false;
    FBuffer = std::move(block);
    FCapacity = FWritePos = static_cast<int32_t>(size);
    return true;
}
