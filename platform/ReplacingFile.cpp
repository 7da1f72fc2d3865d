#include "platform/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Names tried for the temporary file before giving up, when files of the
// first names exist already (left behind by an earlier run, say).
constexpr int temporaryNameAttempts = 100;

}  // namespace

TReplacingFile::~TReplacingFile() {
    abandon();
}

bool TReplacingFile::Open(const std::string& target) {
    FTarget = target;
    struct stat existing {};
    mode_t mode = 0666;
    bool keepMode = false;
    if (::stat(target.c_str(), &existing) == 0) {
        // Only a plain file can be replaced; a folder or a device under
        // the name is left alone.
        if (!S_ISREG(existing.st_mode)) return false;
        mode = existing.st_mode & 07777;
        keepMode = true;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < temporaryNameAttempts && FHandle < 0; ++attempt) {
        FTemporary =
            target + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
        FHandle = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FHandle < 0 && errno != EEXIST) return false;
    }
    if (FHandle < 0) return false;
    if (keepMode && ::fchmod(FHandle, mode) != 0) {
        abandon();
        return false;
    }
    FBuffer.reserve(bufferSize);
    return true;
}

bool TReplacingFile::Write(const void* data, size_t size) {
    if (FFailed) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (FBuffer.size() + size > bufferSize) {
        if (!flush()) return false;
        if (size > bufferSize) return writeAll(bytes, size);
    }
    FBuffer.insert(FBuffer.end(), bytes, bytes + size);
    return true;
}

bool TReplacingFile::Commit() {
    if (FFailed || FHandle < 0) return false;
    if (!flush() || ::fsync(FHandle) != 0) {
        abandon();
        return false;
    }
    const int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0) {
        ::unlink(FTemporary.c_str());
        return false;
    }
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
        ::unlink(FTemporary.c_str());
        return false;
    }
    FTemporary.clear();
    return syncFolder();
}

bool TReplacingFile::writeAll(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(FHandle, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            FFailed = true;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool TReplacingFile::flush() {
    if (FBuffer.empty()) return !FFailed;
    const bool done = writeAll(FBuffer.data(), FBuffer.size());
    FBuffer.clear();
    return done;
}

bool TReplacingFile::syncFolder() const {
    const size_t slash = FTarget.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : FTarget.substr(0, slash));
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return false;
    // Some file systems cannot sync a folder; the file itself is synced.
    const bool synced = ::fsync(handle) == 0 || errno == EINVAL || errno == ENOTSUP;
    return ::close(handle) == 0 && synced;
}

void TReplacingFile::abandon() {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    if (!FTemporary.empty()) {
        ::unlink(FTemporary.c_str());
        FTemporary.clear();
    }
}

bool WriteFileReplacing(const std::string& name, const uint8_t* bytes, size_t size) {
    TReplacingFile file;
    return file.Open(name) && file.Write(bytes, size) && file.Commit();
}

bool ReadWholeFile(const std::string& name, uint64_t maxBytes, std::unique_ptr<uint8_t[]>& bytes,
                   size_t& size) {
    bytes.reset();
    size = 0;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              static_cast<uint64_t>(info.st_size) <= maxBytes;
    const size_t expected = ok ? static_cast<size_t>(info.st_size) : 0;
    std::unique_ptr<uint8_t[]> buffer;
    if (ok) {
        buffer.reset(new (std::nothrow) uint8_t[expected == 0 ? 1 : expected]);
        ok = buffer != nullptr;
    }
    size_t done = 0;
    while (ok && done < expected) {
        const ssize_t n = ::read(fd, buffer.get() + done, expected - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;  // an error, or the file shrank while being read
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) return false;
    bytes = std::move(buffer);
    size = expected;
    return true;
}
