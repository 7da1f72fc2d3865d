#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pixels/BinaryFile.h"
#include "tests/TestFiles.h"
#include "tests/pixels/ScratchDir.h"

TEST(BinaryFileTest, WritesAndReadsBack) {
    TScratchDir dir;
    const std::string path = dir.File("file.bin");
    {
        TBinaryFile file;
        ASSERT_TRUE(file.CreateForWrite(path));
        EXPECT_TRUE(file.WriteInt(-123456));
        EXPECT_EQ(file.WriteBuffer("abc", 3), 3);
    }  // closed by destruction
    EXPECT_EQ(TBinaryFile::FileSizeOf(path), 7);

    TBinaryFile file;
    ASSERT_TRUE(file.OpenForRead(path));
    EXPECT_EQ(file.ReadInt(), -123456);
    char buffer[8] = {};
    EXPECT_EQ(file.ReadBuffer(buffer, 8), 3);  // short at the end of the file
    EXPECT_EQ(std::string(buffer), "abc");
    EXPECT_EQ(file.ReadBuffer(buffer, 8), 0);
    int32_t v = 5;
    EXPECT_FALSE(file.TryReadInt(v));
    EXPECT_EQ(file.ReadInt(), 0);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    file.Close();  // twice is harmless

    // Creating again truncates.
    ASSERT_TRUE(file.CreateForWrite(path));
    file.Close();
    EXPECT_EQ(TBinaryFile::FileSizeOf(path), 0);
}

TEST(BinaryFileTest, AFileThatCannotBeOpenedTransfersNothing) {
    TScratchDir dir;
    TBinaryFile file;
    EXPECT_FALSE(file.OpenForRead(dir.FPath + "/missing"));
    EXPECT_FALSE(file.OpenForRead(dir.FPath));  // a folder
    EXPECT_FALSE(file.CreateForWrite(dir.FPath + "/no/such/folder/file"));
    char buffer[4];
    EXPECT_LT(file.ReadBuffer(buffer, 4), 0);
    EXPECT_LT(file.WriteBuffer(buffer, 4), 0);
    EXPECT_FALSE(file.WriteInt(1));
    EXPECT_EQ(TBinaryFile::FileSizeOf(dir.FPath + "/missing"), -1);
    EXPECT_EQ(TBinaryFile::FileSizeOf(dir.FPath), -1);
}

TEST(BinaryFileTest, ReadWholeTakesFilesUpToTheLimitOnly) {
    TScratchDir dir;
    const std::string path = dir.File("five.bin");
    testfiles::writeFile(path, {1, 2, 3, 4, 5});
    std::unique_ptr<uint8_t[]> block;
    int64_t size = -1;
    EXPECT_FALSE(TBinaryFile::ReadWhole(path, 4, block, size));
    EXPECT_EQ(block, nullptr);  // unchanged on failure
    EXPECT_EQ(size, -1);
    ASSERT_TRUE(TBinaryFile::ReadWhole(path, 5, block, size));
    ASSERT_EQ(size, 5);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[4], 5);
    EXPECT_FALSE(TBinaryFile::ReadWhole(dir.FPath, 1 << 20, block, size));  // a folder
    EXPECT_EQ(size, 5);
}

// A named pipe with no writer: an ordinary open would wait for a writer for
// ever. Both ways of reading refuse it at once (the alarm ends the test
// program should they ever wait).
TEST(BinaryFileTest, ANamedPipeIsRefusedWithoutWaiting) {
    TScratchDir dir;
    const std::string pipe = dir.File("pipe.wpb");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ::alarm(20);
    TBinaryFile file;
    EXPECT_FALSE(file.OpenForRead(pipe));
    EXPECT_FALSE(file.IsOpen());
    std::unique_ptr<uint8_t[]> block;
    int64_t size = -1;
    EXPECT_FALSE(TBinaryFile::ReadWhole(pipe, 1 << 20, block, size));
    EXPECT_EQ(size, -1);
    EXPECT_EQ(TBinaryFile::FileSizeOf(pipe), -1);
    ::alarm(0);
}
