/*
 * Saves and loads a picture's event log as a file, and checks both what reaches the disk and what
 * ends up in memory. The cases share one sample history, whose bytes taken from memory are the
 * reference for the file's contents. A log has to be closed by an end record before it can be
 * saved, and a load that fails has to leave the log as it was. The fixture gives each test its own
 * folder and deletes the paths registered through it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/EventFile.h"
#include "document/EventLog.h"
#include "tests/TestFiles.h"
#include "tests/document/LogBytes.h"

namespace {

using testfiles::readFile;
using testfiles::writeFile;

// A scratch folder per test, removed afterwards.
class EventFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillora-eventfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FFolder = pattern;
    }
    void TearDown() override {
        // The files go first because rmdir removes an empty folder only. A registered path that
        // was not written just makes remove fail, and that result is ignored.
        for (const auto& name : FCreated) std::remove(name.c_str());
        ::rmdir(FFolder.c_str());
    }
    std::string path(const std::string& name) {
        FCreated.push_back(FFolder + "/" + name);
        return FCreated.back();
    }
    // A picture history with every shape of record the program writes.
    static void drawSample(TEventLog& log) {
        TStroke brush;
        brush.SetWidth(4);
        brush.SetColor(0x3366CC);
        log.PutNewCanvas(600, 400);
        log.PutAddLayer(1);
        log.BeginStrokeRecord(brush, 10, 10, 0.3f);
        for (int i = 1; i <= 20; ++i) log.AddStrokePoint(brush, 10.0f + i * 3, 10.0f + i, 0.5f);
        log.AddStrokePoint(brush, 80, 40, 0.0f);
        log.EndStrokeRecord();
        const TEventPoint polygon[] = {{5, 5}, {50, 8}, {30, 60}};
        log.PutFillPolygonColor(0, 0xFF0000, polygon, 3);
        log.PutLineStroke(brush, 0, 0, 100, 100);
        log.PutSetLayerOpacity(1, 128);
    }

    std::string FFolder;
    std::vector<std::string> FCreated;
};

}  // namespace

TEST_F(EventFileTest, SavedLogLoadsBackByteForByte) {
    TEventLog log;
    drawSample(log);
    log.AppendEndMark();
    const auto before = logBytes(log);
    const std::string file = path("sample.wpe");
    ASSERT_TRUE(log.SaveEventFile(file));
    log.DropEndMark();
    EXPECT_EQ(readFile(file), before);

    TEventLog loaded;
    ASSERT_TRUE(loaded.LoadEventFile(file));
    EXPECT_EQ(logBytes(loaded), before);
    EXPECT_EQ(loaded.FLog.ReadPos(), 0);
    // Saving the loaded log again gives the same file.
    const std::string again = path("again.wpe");
    ASSERT_TRUE(loaded.SaveEventFile(again));
    EXPECT_EQ(readFile(again), before);
}

TEST_F(EventFileTest, SavingLeavesTheReadCursorAlone) {
    TEventLog log;
    drawSample(log);
    log.AppendEndMark();
    // Six bytes are the whole NewCanvas record, so the cursor stands at the start of the next
    // record, away from both ends of the log.
    log.FLog.SkipRead(6);
    ASSERT_TRUE(log.SaveEventFile(path("cursor.wpe")));
    EXPECT_EQ(log.FLog.ReadPos(), 6);
}

TEST_F(EventFileTest, SaveFailsWithoutEndRecordAndKeepsTheOldFile) {
    const std::string file = path("keep.wpe");
    // NewCanvas 1 x 1 and the end record: a complete file of 8 bytes that a refused save must not
    // truncate or replace.
    const std::vector<uint8_t> old = {0x00, 0x02, 1, 0, 1, 0, 0xFF, 0xFF};
    writeFile(file, old);

    TEventLog noEnd;
    drawSample(noEnd);
    EXPECT_FALSE(noEnd.SaveEventFile(file));
    EXPECT_EQ(readFile(file), old);

    TEventLog unassigned;
    unassigned.PutNewCanvas(10, 10);
    // The word 0x0006 lies in the gap after the stroke kinds 0 to 4, so the log is refused
    // although it does have an end record.
    const uint8_t stray[] = {0x06, 0x00};
    unassigned.FLog.WriteBytes(stray, 2);
    unassigned.AppendEndMark();
    EXPECT_FALSE(unassigned.SaveEventFile(file));
    EXPECT_EQ(readFile(file), old);

    TEventLog empty;
    EXPECT_FALSE(empty.SaveEventFile(path("never.wpe")));
    EXPECT_TRUE(readFile(FFolder + "/never.wpe").empty());
}

TEST_F(EventFileTest, SaveIntoAMissingFolderFails) {
    TEventLog log;
    drawSample(log);
    log.AppendEndMark();
    EXPECT_FALSE(log.SaveEventFile(FFolder + "/no/such/folder/x.wpe"));
}

TEST_F(EventFileTest, BrokenFilesAreRefusedAndTheLogKept) {
    TEventLog reference;
    drawSample(reference);
    reference.AppendEndMark();
    const auto good = logBytes(reference);
    // For n = 2 the end record goes. For n = 7 the cut takes the 2 bytes of the end record, the 4
    // of SetLayerOpacity and the last byte of LineStroke.
    auto shortBy = [&](size_t n) {
        return std::vector<uint8_t>(good.begin(), good.end() - static_cast<long>(n));
    };
    std::vector<uint8_t> garbage(300);
    // The first two bytes are 11 and 48, read as kind 0x300B, so the data doesn't begin with
    // NewCanvas.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);

    struct TCase {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    const std::vector<TCase> cases = {
        {"smallest", {0x00, 0x02, 0x58, 0x02, 0x90, 0x01, 0xFF, 0xFF}, true},
        {"end record only", {0xFF, 0xFF}, false},
        {"empty", {}, false},
        {"without end record", shortBy(2), false},
        {"ends inside a record", shortBy(7), false},
        {"garbage", garbage, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".wpe");
        writeFile(file, c.bytes);
        TEventLog log;
        // Content that differs from all the cases shows whether a refused load touched the log.
        log.PutNewCanvas(3, 3);
        const auto before = logBytes(log);
        EXPECT_EQ(log.LoadEventFile(file), c.accepted);
        EXPECT_EQ(logBytes(log), c.accepted ? c.bytes : before);
    }
    // Six bytes of NewCanvas and two of end record.
    EXPECT_EQ(kMinEventFileSize, 8u);

    TEventLog missing;
    EXPECT_FALSE(missing.LoadEventFile(FFolder + "/missing.wpe"));
}

TEST_F(EventFileTest, BytesAfterTheEndRecordAreIgnored) {
    TEventLog reference;
    drawSample(reference);
    reference.AppendEndMark();
    auto bytes = logBytes(reference);
    const auto records = bytes;
    bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const std::string file = path("trailing.wpe");
    writeFile(file, bytes);
    TEventLog log;
    ASSERT_TRUE(log.LoadEventFile(file));
    EXPECT_EQ(logBytes(log), records);
}
