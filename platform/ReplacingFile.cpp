#include "platform/ReplacingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Names tried for the temporary file before giving up, when files of the
// first names exist already.
constexpr int temporaryNameAttempts = 100;

// Temporary files are named ".quillora-<pid>-<n>.tmp" in the target's
// folder: short, so that a target whose own name is as long as the file
// system allows still gets one, and recognisable, with the writer's process
// id, so that a later save can tell ours from anyone else's and knows
// whether the writer still runs.
constexpr char temporaryPrefix[] = ".quillora-";
constexpr char temporarySuffix[] = ".tmp";

std::atomic<unsigned> temporaryCounter{0};

// The folder part of target with its trailing slash ("" for a bare name).
std::string folderPrefix(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

std::string folderOf(const std::string& target) {
    const std::string prefix = folderPrefix(target);
    if (prefix.empty()) return ".";
    return prefix.size() == 1 ? prefix : prefix.substr(0, prefix.size() - 1);
}

// Reads "<digits>" from text at pos up to the stop character; false for no
// digits, a leading zero or a value past limit.
bool readNumber(const char* text, size_t& pos, char stop, long long limit, long long& value) {
    const size_t start = pos;
    value = 0;
    while (text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        if (value > limit) return false;
        ++pos;
    }
    if (pos == start || (text[start] == '0' && pos - start > 1)) return false;
    return text[pos] == stop;
}

// The writer's process id when leaf is exactly one of our temporary names,
// otherwise 0.
pid_t temporaryOwner(const char* leaf) {
    const size_t prefixLength = sizeof temporaryPrefix - 1;
    if (std::strncmp(leaf, temporaryPrefix, prefixLength) != 0) return 0;
    size_t pos = prefixLength;
    long long pid = 0, number = 0;
    if (!readNumber(leaf, pos, '-', INT_MAX, pid) || pid <= 0) return 0;
    ++pos;
    if (!readNumber(leaf, pos, '.', UINT_MAX, number)) return 0;
    if (std::strcmp(leaf + pos, temporarySuffix) != 0) return 0;
    return static_cast<pid_t>(pid);
}

// Removes the temporaries of ours in folder whose writer was killed before
// it could finish (a crash, kill -9, a power cut): files named as ours, plain
// files of our user, whose process no longer runs. A writer that still runs,
// this process included, or any process we may not signal, keeps its file;
// so does anything named otherwise. Failures are ignored: the save goes on.
void removeStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int folderHandle = ::dirfd(dir);
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = temporaryOwner(entry->d_name);
        if (owner == 0 || owner == self) continue;
        struct stat info {};
        if (::fstatat(folderHandle, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(folderHandle, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

TReplacingFile::~TReplacingFile() {
    abandon();
}

bool TReplacingFile::Open(const std::string& target) {
    abandon();
    FFailed = false;
    FBuffer.clear();
    FTarget = target;
    if (target.empty() || target.back() == '/') return false;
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
    removeStaleTemporaries(folderOf(target));
    const std::string folder = folderPrefix(target);
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < temporaryNameAttempts && FHandle < 0; ++attempt) {
        FTemporary = folder + temporaryPrefix + pid + "-" + std::to_string(++temporaryCounter) +
                     temporarySuffix;
        FHandle = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FHandle < 0 && errno != EEXIST) break;
    }
    if (FHandle < 0) {
        // The last name tried is not ours (it may be another writer's file).
        FTemporary.clear();
        return false;
    }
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
    const int handle = ::open(folderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
