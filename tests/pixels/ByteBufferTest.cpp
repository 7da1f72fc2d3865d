/*
 * Exercises TByteBuffer, a block of bytes with separate read and write cursors, from growth and
 * little-endian values to loading a file. Written data ends at the write cursor while the block
 * may reach further, so the tests keep apart reads bounded by the data and reads bounded by the
 * block. Except where memory runs short, the expected capacities fit growth by the largest of
 * three sizes: the write itself, the creation capacity and the current capacity. Refusals are
 * checked together with the cursors, because a refused call must leave the buffer usable.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pixels/ByteBuffer.h"
#include "tests/pixels/ScratchDir.h"

namespace {

// The string carries its own length, so zero bytes are written too. The stream closes on return,
// which puts the bytes in the file before a test loads it.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace

TEST(ByteBufferTest, GrowsInStepsOfTheCreationCapacityAndKeepsContent) {
    TByteBuffer buffer(65536);
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats. Byte
    // 65536 is the first that does not fit and forces the one growth.
    for (int i = 0; i < 70000; ++i) ASSERT_TRUE(buffer.WriteByte(static_cast<uint8_t>(i * 7)));
    EXPECT_EQ(buffer.Capacity(), 131072);
    EXPECT_EQ(buffer.WritePos(), 70000);
    EXPECT_EQ(buffer.GrowBy(), 65536);
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(buffer.Memory()[i], static_cast<uint8_t>(i * 7)) << i;
}

TEST(ByteBufferTest, ALargeWriteGrowsByItsOwnSize) {
    TByteBuffer buffer(65536);
    std::vector<uint8_t> data(200000);
    // The pattern repeats every 251 bytes, so data displaced by a power of two would not compare
    // equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    ASSERT_TRUE(buffer.WriteBytes(data.data(), static_cast<int32_t>(data.size())));
    // The write is larger than the 65536-byte step, so the block grows by the write: 65536 +
    // 200000 = 265536. The bytes still unused in the old block are not deducted.
    EXPECT_EQ(buffer.Capacity(), 265536);
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(buffer.ReadBytes(back.data(), static_cast<int32_t>(back.size())), 200000);
    EXPECT_EQ(back, data);
}

TEST(ByteBufferTest, ManySmallWritesGrowTheBlockByDoubling) {
    TByteBuffer buffer(16);
    int grown = 0;
    int32_t capacity = buffer.Capacity();
    for (int i = 0; i < 1 << 20; ++i) {
        ASSERT_TRUE(buffer.WriteByte(static_cast<uint8_t>(i)));
        if (buffer.Capacity() != capacity) {
            EXPECT_EQ(buffer.Capacity(), 2 * capacity);
            capacity = buffer.Capacity();
            ++grown;
        }
    }
    // 16 bytes doubled 16 times: the data were copied 16 times, not 65535.
    EXPECT_EQ(buffer.Capacity(), 1 << 20);
    EXPECT_EQ(grown, 16);
    // This byte was written while the capacity was 16384 and has since come through six more
    // doublings.
    EXPECT_EQ(buffer.Memory()[12345], static_cast<uint8_t>(12345));
}

TEST(ByteBufferTest, ZeroCapacityBufferGrowsByEachWrite) {
    TByteBuffer buffer(0);
    EXPECT_TRUE(buffer.WriteInt(0x01020304));
    // Doubling nothing gives nothing, and the creation capacity is zero as well, so only the size
    // of the write can set the growth.
    EXPECT_EQ(buffer.Capacity(), 4);
    EXPECT_EQ(buffer.ReadInt(), 0x01020304);
}

TEST(ByteBufferTest, WritesAreLittleEndianAndOffsetsPatchWithoutMovingTheCursor) {
    TByteBuffer buffer(16);
    // Offset 0 is an ordinary append and moves the cursor; the nonzero offsets below count from
    // the cursor and leave it in place.
    buffer.WriteWord(0x1234, 0);
    EXPECT_EQ(buffer.WritePos(), 2);
    EXPECT_EQ(buffer.Memory()[0], 0x34);
    EXPECT_EQ(buffer.Memory()[1], 0x12);

    buffer.WriteWord(0xBEEF, -2);  // overwrite the last two bytes written
    EXPECT_EQ(buffer.WritePos(), 2);
    EXPECT_EQ(buffer.Memory()[0], 0xEF);
    EXPECT_EQ(buffer.Memory()[1], 0xBE);

    // The cursor goes from 2 to 6 with the 32-bit value and to 8 with the 16-bit one. Offset 1
    // then lands on byte 9, and byte 8 stays unwritten, which is why the comparison stops before
    // it.
    buffer.WriteInt(-2);
    buffer.WriteSmallInt(-3);
    buffer.WriteByte(0x99, 1);  // one byte past the cursor, cursor stays
    EXPECT_EQ(buffer.WritePos(), 8);
    EXPECT_EQ(buffer.Memory()[9], 0x99);
    const uint8_t expected[] = {0xEF, 0xBE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer.Memory()[i], expected[i]) << i;
}

TEST(ByteBufferTest, PatchesOutsideTheBlockAreRefused) {
    TByteBuffer buffer(4);
    EXPECT_FALSE(buffer.WriteByte(1, -1));  // before the start
    // Bytes -3 to 0 would be touched. That the value ends inside the block is not enough; its
    // start must be inside too.
    EXPECT_FALSE(buffer.WriteInt(1, -3));
    EXPECT_EQ(buffer.WritePos(), 0);
    // Room is made for the value at the cursor; far beyond it is refused.
    EXPECT_FALSE(buffer.WriteInt(7, 1000));
    EXPECT_EQ(buffer.WritePos(), 0);
}

TEST(ByteBufferTest, ReadsExtendAsNamedAndPeekWithOffsets) {
    TByteBuffer buffer(8);
    const uint8_t bytes[] = {0xFE, 0xFF, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05};
    buffer.WriteBytes(bytes, 8);
    // Bytes 2 and 3 are 0x80 and 0x01, low byte first, which gives 0x0180.
    EXPECT_EQ(buffer.ReadWord(2), 0x0180);  // peek
    EXPECT_EQ(buffer.ReadPos(), 0);
    // FE FF is sign-extended to -2 here, while the same two bytes read as an unsigned word after
    // the rewind give 0xFFFE.
    EXPECT_EQ(buffer.ReadSmallInt(), -2);
    EXPECT_EQ(buffer.ReadPos(), 2);
    EXPECT_EQ(buffer.ReadByte(), 0x80);
    EXPECT_EQ(buffer.ReadInt(), 0x04030201);
    EXPECT_EQ(buffer.ReadPos(), 7);
    EXPECT_EQ(buffer.Remaining(), 1);
    buffer.RewindRead();
    EXPECT_EQ(buffer.ReadWord(), 0xFFFE);
}

TEST(ByteBufferTest, FastReadsPastTheBlockGiveZeroAndStayInside) {
    TByteBuffer buffer(2);
    buffer.WriteWord(0x1234);
    EXPECT_EQ(buffer.ReadInt(), 0);  // 4 bytes from a 2-byte block
    EXPECT_EQ(buffer.ReadByte(-100), 0);
    EXPECT_EQ(buffer.ReadWord(1 << 30), 0);
}

TEST(ByteBufferTest, CheckedReadsRefuseValuesPastTheData) {
    TByteBuffer buffer(64);  // capacity beyond the data must not count
    // Three bytes are too few for the 32-bit read. After the 16-bit read one byte is left, too few
    // for a word but enough for the final byte read.
    buffer.WriteByte(0x7F);
    buffer.WriteByte(0x80);
    buffer.WriteByte(0x81);
    int32_t i = 99;
    EXPECT_FALSE(buffer.TryReadInt(i));
    // A refused read sets its output to zero and leaves the cursor alone, so a shorter read can
    // still follow.
    EXPECT_EQ(i, 0);
    EXPECT_EQ(buffer.ReadPos(), 0);
    int16_t s = 0;
    ASSERT_TRUE(buffer.TryReadSmallInt(s));
    EXPECT_EQ(s, static_cast<int16_t>(0x807F));
    uint16_t w = 1;
    EXPECT_FALSE(buffer.TryReadWord(w));
    EXPECT_EQ(w, 0);
    uint8_t b = 0;
    ASSERT_TRUE(buffer.TryReadByte(b));
    EXPECT_EQ(b, 0x81);
    EXPECT_FALSE(buffer.TryReadByte(b));
    EXPECT_EQ(buffer.ReadPos(), 3);
}

TEST(ByteBufferTest, ReadBytesWithTooLittleDataCopiesNothing) {
    TByteBuffer buffer(16);
    buffer.WriteInt(0x11223344);
    uint8_t d[10] = {};
    // The result is the number of bytes available, not copied. A caller has to compare it with the
    // count it asked for before using the destination.
    EXPECT_EQ(buffer.ReadBytes(d, 10), 4);
    EXPECT_EQ(buffer.ReadPos(), 0);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(buffer.ReadBytes(d, 4), 4);
    EXPECT_EQ(d[0], 0x44);
    EXPECT_EQ(buffer.ReadPos(), 4);
    EXPECT_EQ(buffer.ReadBytes(d, -1), 0);
}

TEST(ByteBufferTest, CursorMovesStayInsideTheBlock) {
    TByteBuffer buffer(8);
    buffer.WriteWord(0xAAAA);
    buffer.WriteWord(0xBBBB);
    buffer.SkipWrite(-2);  // takes back the last 16-bit write
    EXPECT_EQ(buffer.WritePos(), 2);
    EXPECT_EQ(buffer.Remaining(), 2);
    buffer.SkipWrite(-100);
    EXPECT_EQ(buffer.WritePos(), 0);
    buffer.SetWritePos(1000);  // past the capacity: clamped
    EXPECT_EQ(buffer.WritePos(), 8);
    buffer.SetWritePos(-5);
    EXPECT_EQ(buffer.WritePos(), 0);

    buffer.SkipRead(-3);
    EXPECT_EQ(buffer.ReadPos(), 0);
    buffer.SetWritePos(4);
    // The skip needs room for 6 bytes after the write cursor at 4, hence at least 10 in all. The
    // read cursor may pass the written data, which leaves a remainder of 4 - 6 = -2.
    buffer.SkipRead(6);  // makes room for the skip first
    EXPECT_EQ(buffer.ReadPos(), 6);
    EXPECT_GE(buffer.Capacity(), 10);
    uint8_t d[4];
    EXPECT_EQ(buffer.ReadBytes(d, 1), -2);  // reports the (negative) remainder
    buffer.SkipRead(INT32_MAX);             // no room for that: the cursor stops at the block's end
    EXPECT_EQ(buffer.ReadPos(), buffer.Capacity());
}

TEST(ByteBufferTest, ClearKeepsTheCapacity) {
    TByteBuffer buffer(4);
    buffer.WriteInt(1);
    buffer.WriteInt(2);
    const int32_t capacity = buffer.Capacity();
    buffer.ReadByte();
    buffer.Clear();
    EXPECT_EQ(buffer.ReadPos(), 0);
    EXPECT_EQ(buffer.WritePos(), 0);
    EXPECT_EQ(buffer.Capacity(), capacity);
}

TEST(ByteBufferTest, ReadPercent) {
    TByteBuffer empty(0);
    // With nothing written there is no total to divide by, and the buffer counts as fully read.
    EXPECT_DOUBLE_EQ(empty.ReadPercent(), 100.0);
    TByteBuffer buffer(16);
    EXPECT_DOUBLE_EQ(buffer.ReadPercent(), 100.0);
    buffer.WriteInt(0);
    EXPECT_DOUBLE_EQ(buffer.ReadPercent(), 0.0);
    buffer.ReadByte();
    EXPECT_DOUBLE_EQ(buffer.ReadPercent(), 25.0);
}

TEST(ByteBufferTest, GrowthPastTheThirtyTwoBitLimitIsRefused) {
    TByteBuffer buffer(16);
    buffer.WriteBytes("0123456789", 10);
    // 10 + (INT32_MAX - 5) exceeds the 32-bit range by 5, so the sum must not be allowed to wrap
    // into a small or negative size. The 6 bytes asked for below fill the block exactly and need
    // no growth.
    EXPECT_FALSE(buffer.EnsureRoom(INT32_MAX - 5));
    EXPECT_EQ(buffer.Capacity(), 16);
    EXPECT_EQ(buffer.WritePos(), 10);
    EXPECT_TRUE(buffer.EnsureRoom(6));
    EXPECT_EQ(buffer.Capacity(), 16);
}

// Growth the system has no memory for is refused, not thrown: with the
// address space held to 512 MiB a 400 MiB buffer cannot double, takes just
// what one more write needs while that fits, and refuses beyond.
TEST(ByteBufferTest, GrowthWithoutMemoryIsRefusedAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#else
    // The statement runs in a child process, so the lowered limit does not touch the other tests.
    // Each exit code names the step that failed. Growing to 201 MiB beside the old 200 stays under
    // 512, which is why the smaller growth can succeed where doubling cannot.
    EXPECT_EXIT(
        {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t{512} << 20;
            if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
            constexpr int32_t mebibyte = 1 << 20;
            TByteBuffer buffer(200 * mebibyte);
            buffer.SetWritePos(200 * mebibyte);
            // Doubling needs 400 MiB more beside the 200: not there.
            if (!buffer.EnsureRoom(mebibyte)) std::_Exit(3);
            const int32_t grown = buffer.Capacity();
            if (grown != 201 * mebibyte) std::_Exit(4);
            // 1 GiB more is there in no way: refused, nothing changed.
            if (buffer.EnsureRoom(1024 * mebibyte)) std::_Exit(5);
            if (buffer.Capacity() != grown || buffer.WritePos() != 200 * mebibyte) std::_Exit(6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(ByteBufferTest, LoadFromFileTakesExactlyTheFile) {
    TScratchDir dir;
    const std::string path = dir.File("data.bin");
    writeFile(path, std::string("\x01\x02\x03\x04\x05", 5));
    TByteBuffer buffer(65536);
    buffer.WriteInt(42);
    ASSERT_TRUE(buffer.LoadFromFile(path));
    EXPECT_EQ(buffer.Capacity(), 5);
    EXPECT_EQ(buffer.WritePos(), 5);
    EXPECT_EQ(buffer.ReadPos(), 0);
    EXPECT_EQ(buffer.GrowBy(), 65536);
    EXPECT_EQ(buffer.ReadByte(4), 5);
    // The next write grows by the creation capacity again.
    buffer.WriteByte(6);
    // The load cut the capacity to 5 but kept the step, so the block grows by 65536 and not by
    // doubling to 10.
    EXPECT_EQ(buffer.Capacity(), 5 + 65536);

    const std::string emptyPath = dir.File("empty.bin");
    writeFile(emptyPath, "");
    // An empty file is a successful load, unlike a missing one, though both leave no data.
    ASSERT_TRUE(buffer.LoadFromFile(emptyPath));
    EXPECT_EQ(buffer.WritePos(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
}

TEST(ByteBufferTest, LoadFromFileThatCannotBeReadLeavesAnEmptyBuffer) {
    TScratchDir dir;
    // A pipe with no writer: refused at once instead of waiting for one.
    const std::string pipe = dir.File("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {dir.FPath + "/missing.bin", dir.FPath, pipe}) {
        TByteBuffer buffer(16);
        buffer.WriteInt(7);
        // Both cursors are moved off zero first, so the zeros below show that a failed load drops
        // the old content instead of keeping it.
        buffer.ReadByte();
        EXPECT_FALSE(buffer.LoadFromFile(path)) << path;
        EXPECT_EQ(buffer.ReadPos(), 0);
        EXPECT_EQ(buffer.WritePos(), 0);
        EXPECT_EQ(buffer.Remaining(), 0);
        EXPECT_TRUE(buffer.WriteByte(1));  // still usable
    }
}
