#pragma once
// Internal to the files of TCanvasState (CanvasState.cpp and
// CanvasStateReplay.cpp): what opening an image and starting a replay share.
#include <sys/stat.h>

#include <string>

namespace {

inline bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace
