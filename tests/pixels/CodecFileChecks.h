#pragma once
// Checks the PNG and JPEG tests share: both formats go through the same
// whole-file loader, so a broken file must be refused the same way, and the
// sample files kept with the tests are judged by the same rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pixels/Surface.h"
#include "tests/TestFiles.h"

namespace codecchecks {

using NamedFiles = std::vector<std::pair<std::string, testfiles::Bytes>>;
using SurfaceLoader = bool (TSurface::*)(const std::string& name);

// Every broken file is refused by the decoder (leaving the image empty) and
// by the surface's loader (leaving the surface as it was); so are a missing
// file and no data at all. name is the scratch file the bytes go into.
inline void checkBrokenFilesRefused(const NamedFiles& broken, TImageDecoder decode,
                                    SurfaceLoader load, const std::string& name,
                                    const std::string& missingName) {
    TSurface surface;
    surface.SetSize(3, 2);
    surface.Fill(0xFF445566);
    for (const auto& [label, bytes] : broken) {
        SCOPED_TRACE(label);
        TDecodedImage image;
        EXPECT_FALSE(decode(bytes.data(), bytes.size(), image, kMaxImagePixels));
        EXPECT_EQ(image.FPixels, nullptr);
        testfiles::writeFile(name, bytes);
        EXPECT_FALSE((surface.*load)(name));
        ASSERT_EQ(surface.Width(), 3);
        ASSERT_EQ(surface.Height(), 2);
        EXPECT_EQ(surface.GetPixel(2, 1), 0xFF445566u);
    }
    std::remove(name.c_str());
    EXPECT_FALSE((surface.*load)(missingName));
    TDecodedImage image;
    EXPECT_FALSE(decode(nullptr, 0, image, kMaxImagePixels));
}

// The sample files kept with the tests and copied into the fuzzing seeds:
// every "valid-" file with the extension decodes, every "broken-" one is
// refused. Setting QUILLORA_WRITE_PIXEL_SAMPLES to a folder writes them there
// anew first (the lists are only made then).
inline void checkStoredSamples(const std::string& extension, TImageDecoder decode,
                               const std::function<NamedFiles()>& validFiles,
                               const std::function<NamedFiles()>& brokenFiles) {
    if (const char* out = std::getenv("QUILLORA_WRITE_PIXEL_SAMPLES")) {
        for (const auto& [label, bytes] : validFiles())
            testfiles::writeFile(std::string(out) + "/valid-" + label + extension, bytes);
        for (const auto& [label, bytes] : brokenFiles())
            testfiles::writeFile(std::string(out) + "/broken-" + label + extension, bytes);
    }
    const std::filesystem::path folder = std::filesystem::path(QUILLORA_TEST_DATA) / "pixels";
    int valid = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string leaf = entry.path().filename().string();
        if (entry.path().extension() != extension) continue;
        SCOPED_TRACE(leaf);
        const testfiles::Bytes bytes = testfiles::readFile(entry.path().string());
        TDecodedImage image;
        const bool ok = decode(bytes.data(), bytes.size(), image, kMaxImagePixels);
        if (leaf.rfind("valid-", 0) == 0) {
            EXPECT_TRUE(ok);
            ++valid;
        } else if (leaf.rfind("broken-", 0) == 0) {
            EXPECT_FALSE(ok);
        }
    }
    EXPECT_GT(valid, 0);
}

}  // namespace codecchecks
