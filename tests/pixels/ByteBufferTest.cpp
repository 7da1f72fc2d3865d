#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pixels/ByteBuffer.h"

namespace {

// A scratch folder removed with everything in it at the end of the test.
class TScratchDir {
public:
    TScratchDir() {
        std::string pattern = testing::TempDir() + "mystreamXXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        FPath = mkdtemp(buffer.data());
    }
    ~TScratchDir() {
        for (const auto& f : FFiles) std::remove(f.c_str());
        rmdir(FPath.c_str());
    }
    std::string File(const std::string& name) {
        FFiles.push_back(FPath + "/" + name);
        return FFiles.back();
    }
    std::string FPath;

private:
    std::vector<std::string> FFiles;
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace

TEST(ByteBufferTest, GrowsInStepsOfTheCreationCapacityAndKeepsContent) {
    TByteBuffer m(65536);
    for (int i = 0; i < 70000; ++i) ASSERT_TRUE(m.WriteByte(static_cast<uint8_t>(i * 7)));
    EXPECT_EQ(m.Capacity(), 131072);
    EXPECT_EQ(m.WritePos(), 70000);
    EXPECT_EQ(m.GrowBy(), 65536);
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(m.Memory()[i], static_cast<uint8_t>(i * 7)) << i;
}

TEST(ByteBufferTest, ALargeWriteGrowsByItsOwnSize) {
    TByteBuffer m(65536);
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    ASSERT_TRUE(m.WriteBytes(data.data(), static_cast<int32_t>(data.size())));
    EXPECT_EQ(m.Capacity(), 265536);
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(m.ReadBytes(back.data(), static_cast<int32_t>(back.size())), 200000);
    EXPECT_EQ(back, data);
}

TEST(ByteBufferTest, ZeroCapacityBufferGrowsByEachWrite) {
    TByteBuffer m(0);
    EXPECT_TRUE(m.WriteInt(0x01020304));
    EXPECT_EQ(m.Capacity(), 4);
    EXPECT_EQ(m.ReadInt(), 0x01020304);
}

TEST(ByteBufferTest, WritesAreLittleEndianAndOffsetsPatchWithoutMovingTheCursor) {
    TByteBuffer m(16);
    m.WriteWord(0x1234, 0);
    EXPECT_EQ(m.WritePos(), 2);
    EXPECT_EQ(m.Memory()[0], 0x34);
    EXPECT_EQ(m.Memory()[1], 0x12);

    m.WriteWord(0xBEEF, -2);  // overwrite the last two bytes written
    EXPECT_EQ(m.WritePos(), 2);
    EXPECT_EQ(m.Memory()[0], 0xEF);
    EXPECT_EQ(m.Memory()[1], 0xBE);

    m.WriteInt(-2);
    m.WriteSmallInt(-3);
    m.WriteByte(0x99, 1);  // one byte past the cursor, cursor stays
    EXPECT_EQ(m.WritePos(), 8);
    EXPECT_EQ(m.Memory()[9], 0x99);
    const uint8_t expected[] = {0xEF, 0xBE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.Memory()[i], expected[i]) << i;
}

TEST(ByteBufferTest, PatchesOutsideTheBlockAreRefused) {
    TByteBuffer m(4);
    EXPECT_FALSE(m.WriteByte(1, -1));  // before the start
    EXPECT_FALSE(m.WriteInt(1, -3));
    EXPECT_EQ(m.WritePos(), 0);
    // Room is made for the value at the cursor; far beyond it is refused.
    EXPECT_FALSE(m.WriteInt(7, 1000));
    EXPECT_EQ(m.WritePos(), 0);
}

TEST(ByteBufferTest, ReadsExtendAsNamedAndPeekWithOffsets) {
    TByteBuffer m(8);
    const uint8_t bytes[] = {0xFE, 0xFF, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05};
    m.WriteBytes(bytes, 8);
    EXPECT_EQ(m.ReadWord(2), 0x0180);  // peek
    EXPECT_EQ(m.ReadPos(), 0);
    EXPECT_EQ(m.ReadSmallInt(), -2);
    EXPECT_EQ(m.ReadPos(), 2);
    EXPECT_EQ(m.ReadByte(), 0x80);
    EXPECT_EQ(m.ReadInt(), 0x04030201);
    EXPECT_EQ(m.ReadPos(), 7);
    EXPECT_EQ(m.Remaining(), 1);
    m.RewindRead();
    EXPECT_EQ(m.ReadWord(), 0xFFFE);
}

TEST(ByteBufferTest, FastReadsPastTheBlockGiveZeroAndStayInside) {
    TByteBuffer m(2);
    m.WriteWord(0x1234);
    EXPECT_EQ(m.ReadInt(), 0);  // 4 bytes from a 2-byte block
    EXPECT_EQ(m.ReadByte(-100), 0);
    EXPECT_EQ(m.ReadWord(1 << 30), 0);
}

TEST(ByteBufferTest, CheckedReadsRefuseValuesPastTheData) {
    TByteBuffer m(64);  // capacity beyond the data must not count
    m.WriteByte(0x7F);
    m.WriteByte(0x80);
    m.WriteByte(0x81);
    int32_t i = 99;
    EXPECT_FALSE(m.TryReadInt(i));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(m.ReadPos(), 0);
    int16_t s = 0;
    ASSERT_TRUE(m.TryReadSmallInt(s));
    EXPECT_EQ(s, static_cast<int16_t>(0x807F));
    uint16_t w = 1;
    EXPECT_FALSE(m.TryReadWord(w));
    EXPECT_EQ(w, 0);
    uint8_t b = 0;
    ASSERT_TRUE(m.TryReadByte(b));
    EXPECT_EQ(b, 0x81);
    EXPECT_FALSE(m.TryReadByte(b));
    EXPECT_EQ(m.ReadPos(), 3);
}

TEST(ByteBufferTest, ReadBytesWithTooLittleDataCopiesNothing) {
    TByteBuffer m(16);
    m.WriteInt(0x11223344);
    uint8_t d[10] = {};
    EXPECT_EQ(m.ReadBytes(d, 10), 4);
    EXPECT_EQ(m.ReadPos(), 0);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(m.ReadBytes(d, 4), 4);
    EXPECT_EQ(d[0], 0x44);
    EXPECT_EQ(m.ReadPos(), 4);
    EXPECT_EQ(m.ReadBytes(d, -1), 0);
}

TEST(ByteBufferTest, CursorMovesStayInsideTheBlock) {
    TByteBuffer m(8);
    m.WriteWord(0xAAAA);
    m.WriteWord(0xBBBB);
    m.SkipWrite(-2);  // takes back the last 16-bit write
    EXPECT_EQ(m.WritePos(), 2);
    EXPECT_EQ(m.Remaining(), 2);
    m.SkipWrite(-100);
    EXPECT_EQ(m.WritePos(), 0);
    m.SetWritePos(1000);  // past the capacity: clamped
    EXPECT_EQ(m.WritePos(), 8);
    m.SetWritePos(-5);
    EXPECT_EQ(m.WritePos(), 0);

    m.SkipRead(-3);
    EXPECT_EQ(m.ReadPos(), 0);
    m.SetWritePos(4);
    m.SkipRead(6);  // makes room for the skip first
    EXPECT_EQ(m.ReadPos(), 6);
    EXPECT_GE(m.Capacity(), 10);
    uint8_t d[4];
    EXPECT_EQ(m.ReadBytes(d, 1), -2);  // reports the (negative) remainder
    m.SkipRead(INT32_MAX);             // no room for that: the cursor stops at the block's end
    EXPECT_EQ(m.ReadPos(), m.Capacity());
}

TEST(ByteBufferTest, ClearKeepsTheCapacity) {
    TByteBuffer m(4);
    m.WriteInt(1);
    m.WriteInt(2);
    const int32_t capacity = m.Capacity();
    m.ReadByte();
    m.Clear();
    EXPECT_EQ(m.ReadPos(), 0);
    EXPECT_EQ(m.WritePos(), 0);
    EXPECT_EQ(m.Capacity(), capacity);
}

TEST(ByteBufferTest, ReadPercent) {
    TByteBuffer empty(0);
    EXPECT_DOUBLE_EQ(empty.ReadPercent(), 100.0);
    TByteBuffer m(16);
    EXPECT_DOUBLE_EQ(m.ReadPercent(), 100.0);
    m.WriteInt(0);
    EXPECT_DOUBLE_EQ(m.ReadPercent(), 0.0);
    m.ReadByte();
    EXPECT_DOUBLE_EQ(m.ReadPercent(), 25.0);
}

TEST(ByteBufferTest, GrowthPastTheThirtyTwoBitLimitIsRefused) {
    TByteBuffer m(16);
    m.WriteBytes("0123456789", 10);
    EXPECT_FALSE(m.EnsureRoom(INT32_MAX - 5));
    EXPECT_EQ(m.Capacity(), 16);
    EXPECT_EQ(m.WritePos(), 10);
    EXPECT_TRUE(m.EnsureRoom(6));
    EXPECT_EQ(m.Capacity(), 16);
}

TEST(ByteBufferTest, LoadFromFileTakesExactlyTheFile) {
    TScratchDir dir;
    const std::string path = dir.File("data.bin");
    writeFile(path, std::string("\x01\x02\x03\x04\x05", 5));
    TByteBuffer m(65536);
    m.WriteInt(42);
    ASSERT_TRUE(m.LoadFromFile(path));
    EXPECT_EQ(m.Capacity(), 5);
    EXPECT_EQ(m.WritePos(), 5);
    EXPECT_EQ(m.ReadPos(), 0);
    EXPECT_EQ(m.GrowBy(), 65536);
    EXPECT_EQ(m.ReadByte(4), 5);
    // The next write grows by the creation capacity again.
    m.WriteByte(6);
    EXPECT_EQ(m.Capacity(), 5 + 65536);

    const std::string emptyPath = dir.File("empty.bin");
    writeFile(emptyPath, "");
    ASSERT_TRUE(m.LoadFromFile(emptyPath));
    EXPECT_EQ(m.WritePos(), 0);
    EXPECT_EQ(m.Capacity(), 0);
}

TEST(ByteBufferTest, LoadFromFileThatCannotBeReadLeavesAnEmptyBuffer) {
    TScratchDir dir;
    for (const std::string& path : {dir.FPath + "/missing.bin", dir.FPath}) {
        TByteBuffer m(16);
        m.WriteInt(7);
        m.ReadByte();
        EXPECT_FALSE(m.LoadFromFile(path)) << path;
        EXPECT_EQ(m.ReadPos(), 0);
        EXPECT_EQ(m.WritePos(), 0);
        EXPECT_EQ(m.Remaining(), 0);
        EXPECT_TRUE(m.WriteByte(1));  // still usable
    }
}

TEST(BinaryFileTest, WritesAndReadsBack) {
    TScratchDir dir;
    const std::string path = dir.File("file.bin");
    {
        TBinaryFile f;
        ASSERT_TRUE(f.CreateForWrite(path));
        EXPECT_TRUE(f.WriteInt(-123456));
        EXPECT_EQ(f.WriteBuffer("abc", 3), 3);
    }  // closed by destruction
    EXPECT_EQ(TBinaryFile::FileSizeOf(path), 7);

    TBinaryFile f;
    ASSERT_TRUE(f.OpenForRead(path));
    EXPECT_EQ(f.ReadInt(), -123456);
    char buffer[8] = {};
    EXPECT_EQ(f.ReadBuffer(buffer, 8), 3);  // short at the end of the file
    EXPECT_EQ(std::string(buffer), "abc");
    EXPECT_EQ(f.ReadBuffer(buffer, 8), 0);
    int32_t v = 5;
    EXPECT_FALSE(f.TryReadInt(v));
    EXPECT_EQ(f.ReadInt(), 0);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    f.Close();  // twice is harmless

    // Creating again truncates.
    ASSERT_TRUE(f.CreateForWrite(path));
    f.Close();
    EXPECT_EQ(TBinaryFile::FileSizeOf(path), 0);
}

TEST(BinaryFileTest, AFileThatCannotBeOpenedTransfersNothing) {
    TScratchDir dir;
    TBinaryFile f;
    EXPECT_FALSE(f.OpenForRead(dir.FPath + "/missing"));
    EXPECT_FALSE(f.OpenForRead(dir.FPath));  // a folder
    EXPECT_FALSE(f.CreateForWrite(dir.FPath + "/no/such/folder/file"));
    char buffer[4];
    EXPECT_LT(f.ReadBuffer(buffer, 4), 0);
    EXPECT_LT(f.WriteBuffer(buffer, 4), 0);
    EXPECT_FALSE(f.WriteInt(1));
    EXPECT_EQ(TBinaryFile::FileSizeOf(dir.FPath + "/missing"), -1);
    EXPECT_EQ(TBinaryFile::FileSizeOf(dir.FPath), -1);
}
