#pragma once
// A test fixture for canvases that read and write files: a scratch folder
// per test (removed afterwards), event files saved from logs, and the
// program's messages gathered in a sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/EventLog.h"
#include "platform/MessageSink.h"

class TEventFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/quillora-canvas-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
        SetMessageSink(&FSink);
    }
    void TearDown() override {
        SetMessageSink(nullptr);
        for (const auto& name : FCreated) std::remove(name.c_str());
        ::rmdir(FFolder.c_str());
    }
    // A file of that name in the scratch folder, removed at the end.
    std::string path(const std::string& name) {
        FCreated.push_back(FFolder + "/" + name);
        return FCreated.back();
    }
    // Ends the log with the end record and saves it as an event file.
    std::string saveEvents(TEventLog& log, const std::string& name) {
        const std::string file = path(name);
        log.AppendEndMark();
        EXPECT_TRUE(log.SaveEventFile(file));
        log.DropEndMark();
        return file;
    }

    std::string FFolder;
    std::vector<std::string> FCreated;
    TMemoryMessageSink FSink;
};
