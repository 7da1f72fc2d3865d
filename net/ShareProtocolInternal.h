#pragma once
// Internal to the files of TShareProtocol (ShareProtocol*.cpp): the framing
// of messages (little-endian integers, fixed text fields, headers), the
// buffers' compaction and growth, and the handling of secrets, which the
// host's and the guest's sides share.
#include <algorithm>
#include <cstring>
#include <string>

#include "net/ShareProtocol.h"
#include "pixels/ByteBuffer.h"

namespace {

inline int32_t readInt32(const uint8_t* bytes) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

inline void writeInt32(uint8_t* bytes, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    bytes[0] = static_cast<uint8_t>(v);
    bytes[1] = static_cast<uint8_t>(v >> 8);
    bytes[2] = static_cast<uint8_t>(v >> 16);
    bytes[3] = static_cast<uint8_t>(v >> 24);
}

// A fixed text field: the bytes up to the first zero, never past the field.
inline std::string fieldText(const uint8_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Writes a text into a fixed field, cut to the field, zero-padded.
inline void putField(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Overwrites a secret before the string lets go of its memory.
inline void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// Constant-time comparison, so the time of an answer says nothing about
// how much of a guessed password was right.
inline bool sameSecret(const std::string& a, const std::string& b) {
    size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

// The payload length a message type must have; -1 for the counted types.
inline int32_t fixedLength(int32_t type) {
    switch (type) {
        case TShareProtocol::MsgWelcome:
        case TShareProtocol::MsgKeepAlive:
            return 4;
        case TShareProtocol::MsgLogin:
            return TShareProtocol::LoginSize;
        case TShareProtocol::MsgMembers:
            return TShareProtocol::MembersSize;
        default:
            return -1;
    }
}

// Moves the unread bytes of a buffer to its start.
inline void compactRead(TByteBuffer& buffer) {
    int32_t remaining = buffer.Remaining();
    if (remaining <= 0) {
        buffer.Clear();
        return;
    }
    if (buffer.ReadPos() == 0) return;
    std::memmove(buffer.Memory(), buffer.ReadPointer(), static_cast<size_t>(remaining));
    buffer.SetWritePos(remaining);
    buffer.RewindRead();
}

// Appends to a buffer that grows by doubling: a queue that is fed one
// message at a time must not copy everything it holds for each step.
inline bool appendGrowing(TByteBuffer& buffer, const void* data, int32_t count) {
    if (count <= 0) return true;
    if (static_cast<int64_t>(buffer.WritePos()) + count > buffer.Capacity())
        buffer.EnsureRoom(std::max(count, buffer.Capacity()));
    return buffer.WriteBytes(data, count);
}

// Length of the framed message that starts at offset `at` of a queue.
inline int32_t messageSize(const TByteBuffer& queue, int32_t at) {
    return TShareProtocol::HeaderSize + readInt32(queue.Memory() + at + 12);
}

// In the member list an empty name marks a free slot, and the members skip
// the data of a free slot, so a member never goes without a name there.
inline std::string listedName(const std::string& name, const char* standIn) {
    return name.empty() ? std::string(standIn) : name;
}

// What a header says, and whether it may be parsed past at all.
struct THeader {
    int32_t type = 0;
    int32_t sender = 0;
    int32_t target = 0;
    int32_t length = 0;
};

inline bool readHeader(const uint8_t* bytes, THeader& header) {
    header.type = readInt32(bytes);
    header.sender = readInt32(bytes + 4);
    header.target = readInt32(bytes + 8);
    header.length = readInt32(bytes + 12);
    if (header.length < 0 || header.length > TShareProtocol::MaxPayload) return false;
    if (header.sender < 0 || header.sender >= TShareProtocol::SlotCount) return false;
    int32_t fixed = fixedLength(header.type);
    if (fixed >= 0 && header.length != fixed) return false;
    return true;
}

}  // namespace
