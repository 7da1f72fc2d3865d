#pragma once
// A scratch folder for the tests of file access.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A scratch folder removed with everything in it at the end of the test.
class TScratchDir {
public:
    TScratchDir() {
        std::string pattern = testing::TempDir() + "scratchXXXXXX";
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
