#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ReplacingFile.h"
#include "tests/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;
using testfiles::readFile;
using testfiles::writeFile;

// No process can have this id: Linux process ids stop far below it.
constexpr long long impossiblePid = 2147483647;

// A fresh folder of its own for each test, removed with its content.
class ReplacingFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "quillora-replacingXXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
        FFolder = buffer.data();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }
    std::string path(const std::string& leaf) const { return (FFolder / leaf).string(); }
    // The names in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool save(const std::string& target, const Bytes& bytes) {
        return WriteFileReplacing(target, bytes.data(), bytes.size());
    }

    fs::path FFolder;
};

std::string temporaryName(long long pid, long long number) {
    return ".quillora-" + std::to_string(pid) + "-" + std::to_string(number) + ".tmp";
}

TEST_F(ReplacingFileTest, ReplacesTheWholeFileAndKeepsItsPermissions) {
    const std::string target = path("picture.bmp");
    writeFile(target, Bytes(100, 7));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(save(target, {1, 2, 3}));
    EXPECT_EQ(readFile(target), (Bytes{1, 2, 3}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"picture.bmp"});
}

TEST_F(ReplacingFileTest, AnAbandonedOrRefusedFileLeavesTheOldOneAndNoTemporary) {
    const std::string target = path("picture.bmp");
    writeFile(target, Bytes{9, 9});
    {
        TReplacingFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("abc", 3));
        // While it is written, the temporary is the only other file, short
        // and named after this process.
        const std::vector<std::string> during = entries();
        ASSERT_EQ(during.size(), 2u);
        EXPECT_EQ(during[0].rfind(".quillora-" + std::to_string(::getpid()) + "-", 0), 0u);
        EXPECT_LT(during[0].size(), 40u);
    }
    EXPECT_EQ(readFile(target), (Bytes{9, 9}));
    EXPECT_EQ(entries(), std::vector<std::string>{"picture.bmp"});

    fs::create_directory(path("folder.bmp"));
    EXPECT_FALSE(save(path("folder.bmp"), {1}));
    EXPECT_FALSE(save(path("missing/picture.bmp"), {1}));
    EXPECT_FALSE(save("", {1}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder.bmp", "picture.bmp"}));
}

// The longest name the file system takes saves: the temporary's name does
// not grow with the target's.
TEST_F(ReplacingFileTest, ATargetNameOfTheLongestLengthSaves) {
    const std::string leaf = std::string(251, 'n') + ".bmp";
    ASSERT_EQ(leaf.size(), 255u);
    const std::string target = path(leaf);
    ASSERT_TRUE(save(target, {4, 5, 6}));
    EXPECT_EQ(readFile(target), (Bytes{4, 5, 6}));
    ASSERT_TRUE(save(target, {7}));  // and replaces itself
    EXPECT_EQ(readFile(target), (Bytes{7}));
    EXPECT_EQ(entries(), std::vector<std::string>{leaf});
}

// A writer killed with SIGKILL while its temporary exists leaves it behind;
// the next save into that folder removes it.
TEST_F(ReplacingFileTest, TheNextSaveRemovesTheTemporaryOfAKilledWriter) {
    const std::string target = path("picture.wpb");
    writeFile(target, Bytes{1});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TReplacingFile file;
        if (file.Open(target)) file.Write("half a picture", 14);
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);  // reaped: the id no longer runs
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = entries();
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(left[0].rfind(".quillora-" + std::to_string(child) + "-", 0), 0u);

    ASSERT_TRUE(save(target, {2}));
    EXPECT_EQ(readFile(target), (Bytes{2}));
    EXPECT_EQ(entries(), std::vector<std::string>{"picture.wpb"});
}

// Only our own temporaries of writers that no longer run are removed;
// anything else in the folder, however close its name, stays.
TEST_F(ReplacingFileTest, OnlyStaleTemporariesOfOursAreRemoved) {
    // Another writer that still runs, until the end of the test.
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        for (;;) ::pause();
    }
    struct TStopWhenDone {
        pid_t FPid;
        ~TStopWhenDone() {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    } stopWhenDone{running};

    const std::vector<std::string> stale = {
        temporaryName(impossiblePid, 1),
        temporaryName(impossiblePid, 4000000000LL),
    };
    const std::vector<std::string> kept = {
        temporaryName(::getpid(), 99999),  // this process still writes it
        temporaryName(running, 1),         // another writer that runs
        temporaryName(1, 1),               // init always runs
        temporaryName(impossiblePid, 1) + ".bak",
        "quillora-" + std::to_string(impossiblePid) + "-1.tmp",
        ".quillora-" + std::to_string(impossiblePid) + "-1.TMP",
        ".quillora-" + std::to_string(impossiblePid) + ".tmp",
        ".quillora-" + std::to_string(impossiblePid) + "-.tmp",
        ".quillora-0-1.tmp",
        ".quillora--5-1.tmp",
        ".quillora-0" + std::to_string(impossiblePid) + "-1.tmp",
        ".quillora-99999999999-1.tmp",  // past any process id
        ".quillora-abc-1.tmp",
        "notes.txt",
    };
    for (const std::string& leaf : stale) writeFile(path(leaf), Bytes{1});
    for (const std::string& leaf : kept) writeFile(path(leaf), Bytes{1});
    // Names of ours that are not plain files stay too.
    const std::string folderLeaf = temporaryName(impossiblePid, 2);
    const std::string linkLeaf = temporaryName(impossiblePid, 3);
    fs::create_directory(path(folderLeaf));
    fs::create_symlink(path("notes.txt"), path(linkLeaf));
    // A stale temporary in another folder is not this save's business.
    fs::create_directory(path("other"));
    writeFile(path("other/" + temporaryName(impossiblePid, 1)), Bytes{1});

    ASSERT_TRUE(save(path("picture.bmp"), {3}));

    std::vector<std::string> expected = kept;
    expected.push_back(folderLeaf);
    expected.push_back(linkLeaf);
    expected.push_back("other");
    expected.push_back("picture.bmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    EXPECT_TRUE(fs::exists(path("other/" + temporaryName(impossiblePid, 1))));
}

TEST_F(ReplacingFileTest, ReadWholeFileReadsAllOrNothing) {
    const std::string name = path("data.bin");
    writeFile(name, Bytes{1, 2, 3, 4});
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    ASSERT_TRUE(ReadWholeFile(name, 4, bytes, size));
    EXPECT_EQ(Bytes(bytes.get(), bytes.get() + size), (Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(ReadWholeFile(name, 3, bytes, size));  // over the limit
    EXPECT_EQ(bytes, nullptr);
    EXPECT_FALSE(ReadWholeFile(path("missing"), 100, bytes, size));
    EXPECT_FALSE(ReadWholeFile(FFolder.string(), 100, bytes, size));
}

// A named pipe with no writer would block an ordinary open for ever; every
// reader refuses it at once, as it refuses a folder, without reading. The
// alarm ends the test program should an open ever wait.
TEST_F(ReplacingFileTest, ReadersRefuseAnythingButARegularFileWithoutWaiting) {
    const std::string pipe = path("pipe.wpb");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string regular = path("data.bin");
    writeFile(regular, Bytes{7});
    const struct {
        std::string name;
        TReadFailure expected;
    } cases[] = {{regular, TReadFailure::None},
                 {pipe, TReadFailure::NotRegularFile},
                 {"/dev/null", TReadFailure::NotRegularFile},
                 {FFolder.string(), TReadFailure::Folder},
                 {path("missing"), TReadFailure::Missing},
                 {regular + "/below", TReadFailure::Missing}};
    ::alarm(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckReadableFile(c.name), c.expected);
        TReadFailure failure = TReadFailure::TooLarge;
        const int fd = OpenRegularFile(c.name, failure);
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(fd >= 0, c.expected == TReadFailure::None);
        if (fd >= 0) ::close(fd);
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        failure = TReadFailure::TooLarge;
        EXPECT_EQ(ReadWholeFile(c.name, 100, bytes, size, &failure),
                  c.expected == TReadFailure::None);
        EXPECT_EQ(failure, c.expected);
    }
    ::alarm(0);
}

// A failed save says why, and that a previous file is kept only when there
// was one.
TEST_F(ReplacingFileTest, AFailedSaveTellsTheReasonAndWhetherAFileWasKept) {
    const std::string pipe = path("pipe.bmp");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string existing = path("old.bin");
    writeFile(existing, Bytes{1, 2, 3});
    const Bytes content{9, 9};

    EXPECT_FALSE(WriteFileReplacing(path("no/such/folder/new.bin"), content.data(), 2));
    EXPECT_EQ(LastSaveFailure().FError, ENOENT);
    EXPECT_FALSE(LastSaveFailure().FPreviousFileKept);

    EXPECT_FALSE(WriteFileReplacing(FFolder.string(), content.data(), 2));
    EXPECT_EQ(LastSaveFailure().FError, EISDIR);
    EXPECT_TRUE(LastSaveFailure().FNotRegularTarget);
    EXPECT_FALSE(LastSaveFailure().FPreviousFileKept);

    EXPECT_FALSE(WriteFileReplacing(pipe, content.data(), 2));
    EXPECT_EQ(LastSaveFailure().FError, 0);
    EXPECT_TRUE(LastSaveFailure().FNotRegularTarget);

    // A write the system refuses (here: past the file-size limit, which holds
    // for root too) over an existing file keeps it.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Bytes large(4096, 5);
    TReplacingFile file;
    const bool saved =
        file.Open(existing) && file.Write(large.data(), large.size()) && file.Commit();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(file.Failure().FError, EFBIG);
    EXPECT_TRUE(file.Failure().FPreviousFileKept);
    EXPECT_EQ(LastSaveFailure().FError, EFBIG);
    EXPECT_EQ(readFile(existing), (Bytes{1, 2, 3}));

    // A save that works leaves no failure behind.
    EXPECT_TRUE(WriteFileReplacing(existing, content.data(), 2));
    EXPECT_EQ(LastSaveFailure().FError, 0);
    EXPECT_FALSE(LastSaveFailure().FNotRegularTarget);
}

}  // namespace
