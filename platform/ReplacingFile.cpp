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

thread_local TSaveFailure lastSaveFailure;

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
    FTargetExisted = false;
    FFailure = {};
    lastSaveFailure = {};
    FBuffer.clear();
    FTarget = target;
    if (target.empty()) return fail(ENOENT);
    if (target.back() == '/') return fail(EISDIR, true);
    struct stat existing {};
    mode_t mode = 0666;
    bool keepMode = false;
    if (::stat(target.c_str(), &existing) == 0) {
        // Only a plain file can be replaced; a folder or a device under
        // the name is left alone.
        if (!S_ISREG(existing.st_mode)) return fail(S_ISDIR(existing.st_mode) ? EISDIR : 0, true);
        mode = existing.st_mode & 07777;
        keepMode = true;
        FTargetExisted = true;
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
        const int error = errno;
        // The last name tried is not ours (it may be another writer's file).
        FTemporary.clear();
        return fail(error);
    }
    if (keepMode && ::fchmod(FHandle, mode) != 0) {
        const int error = errno;
        abandon();
        return fail(error);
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
    if (FFailed) return false;
    if (FHandle < 0) return false;  // Open failed, and said why
    if (!flush()) {
        abandon();
        return false;
    }
    if (::fsync(FHandle) != 0) {
        const int error = errno;
        abandon();
        return fail(error);
    }
    const int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0) {
        const int error = errno;
        ::unlink(FTemporary.c_str());
        FTemporary.clear();
        return fail(error);
    }
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
        const int error = errno;
        ::unlink(FTemporary.c_str());
        FTemporary.clear();
        return fail(error);
    }
    FTemporary.clear();
    if (!syncFolder()) {
        // The new file is in place already; only its lasting is in doubt,
        // so no previous file can be said to be kept.
        const int error = errno != 0 ? errno : EIO;
        FTargetExisted = false;
        return fail(error);
    }
    return true;
}

bool TReplacingFile::writeAll(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(FHandle, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that moves nothing without an error is a full disk.
            const int error = written < 0 ? errno : ENOSPC;
            FFailed = true;
            return fail(error);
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

bool TReplacingFile::fail(int error, bool notRegularTarget) {
    FFailure.FError = error;
    FFailure.FNotRegularTarget = notRegularTarget;
    FFailure.FPreviousFileKept = FTargetExisted;
    lastSaveFailure = FFailure;
    return false;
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

const TSaveFailure& LastSaveFailure() {
    return lastSaveFailure;
}

bool WriteFileReplacing(const std::string& name, const uint8_t* bytes, size_t size) {
    TReplacingFile file;
    return file.Open(name) && file.Write(bytes, size) && file.Commit();
}

int OpenRegularFile(const std::string& name, TReadFailure& failure) {
    failure = TReadFailure::None;
    // A status query first, so a name seen as a pipe or a device is not even
    // opened (opening some devices does something); the open below is what
    // counts, and it cannot wait either.
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        failure = S_ISDIR(info.st_mode) ? TReadFailure::Folder : TReadFailure::NotRegularFile;
        return -1;
    }
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        failure = error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG
                      ? TReadFailure::Missing
                  : error == EISDIR ? TReadFailure::Folder
                                    : TReadFailure::Unreadable;
        return -1;
    }
    // The open file itself decides: the name may have changed since the query.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = S_ISDIR(info.st_mode) ? TReadFailure::Folder : TReadFailure::NotRegularFile;
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait anyway; the flag goes so that the
    // descriptor behaves as any file opened for reading.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

TReadFailure CheckReadableFile(const std::string& name) {
    TReadFailure failure = TReadFailure::None;
    const int fd = OpenRegularFile(name, failure);
    if (fd >= 0) ::close(fd);
    return failure;
}

bool ReadWholeFile(const std::string& name, uint64_t maxBytes, std::unique_ptr<uint8_t[]>& bytes,
                   size_t& size, TReadFailure* failure) {
    bytes.reset();
    size = 0;
    TReadFailure reason = TReadFailure::None;
    const int fd = OpenRegularFile(name, reason);
    if (fd < 0) {
        if (failure != nullptr) *failure = reason;
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 0 &&
              static_cast<uint64_t>(info.st_size) <= maxBytes;
    reason = ok ? TReadFailure::None : TReadFailure::TooLarge;
    const size_t expected = ok ? static_cast<size_t>(info.st_size) : 0;
    std::unique_ptr<uint8_t[]> buffer;
    if (ok) {
        buffer.reset(new (std::nothrow) uint8_t[expected == 0 ? 1 : expected]);
        ok = buffer != nullptr;
        if (!ok) reason = TReadFailure::TooLarge;
    }
    size_t done = 0;
    while (ok && done < expected) {
        const ssize_t n = ::read(fd, buffer.get() + done, expected - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;  // an error, or the file shrank while being read
            reason = n < 0 ? TReadFailure::Unreadable : TReadFailure::TooLarge;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        if (failure != nullptr) *failure = reason;
        return false;
    }
    bytes = std::move(buffer);
    size = expected;
    if (failure != nullptr) *failure = TReadFailure::None;
    return true;
}
