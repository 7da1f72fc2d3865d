#include "pixels/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ReplacingFile.h"

namespace {

// Opens the file, trying again when a signal interrupts the call; the
// descriptor, or -1.
int openFile(const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Repeats step(done), a read or write of the bytes from done on, until count
// bytes have moved, the file ends, or a call fails for a reason other than
// an interruption. Returns the bytes moved, or -1 when a failure came before
// any byte moved.
template <typename TStep>
int64_t transferFully(int64_t count, TStep step) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t readFully(int fd, uint8_t* buffer, int64_t count) {
    return transferFully(count, [&](int64_t done) {
        return ::read(fd, buffer + done, static_cast<size_t>(count - done));
    });
}

int64_t writeFully(int fd, const uint8_t* buffer, int64_t count) {
    return transferFully(count, [&](int64_t done) {
        return ::write(fd, buffer + done, static_cast<size_t>(count - done));
    });
}

}  // namespace

TBinaryFile::~TBinaryFile() {
    Close();
}

bool TBinaryFile::OpenForRead(const std::string& name) {
    Close();
    TReadFailure failure = TReadFailure::None;
    FHandle = OpenRegularFile(name, failure);
    return FHandle >= 0;
}

bool TBinaryFile::CreateForWrite(const std::string& name) {
    Close();
    const int fd = openFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    FHandle = fd;
    return true;
}

int32_t TBinaryFile::ReadBuffer(void* buffer, int32_t count) {
    if (FHandle < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
    return static_cast<int32_t>(readFully(FHandle, static_cast<uint8_t*>(buffer), count));
}

int32_t TBinaryFile::WriteBuffer(const void* buffer, int32_t count) {
    if (FHandle < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
    return static_cast<int32_t>(writeFully(FHandle, static_cast<const uint8_t*>(buffer), count));
}

bool TBinaryFile::TryReadInt(int32_t& value) {
    uint8_t b[4];
    if (ReadBuffer(b, 4) != 4) {
        value = 0;
        return false;
    }
    value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                 (static_cast<uint32_t>(b[2]) << 16) |
                                 (static_cast<uint32_t>(b[3]) << 24));
    return true;
}

int32_t TBinaryFile::ReadInt() {
    int32_t value = 0;
    TryReadInt(value);
    return value;
}

bool TBinaryFile::WriteInt(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return WriteBuffer(b, 4) == 4;
}

void TBinaryFile::Close() {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
}

int64_t TBinaryFile::FileSizeOf(const std::string& name) {
    // A status query answers without opening, so a pipe or device name
    // cannot block here.
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool TBinaryFile::ReadWhole(const std::string& name, int64_t maxBytes,
                            std::unique_ptr<uint8_t[]>& block, int64_t& size) {
    TReadFailure failure = TReadFailure::None;
    const int fd = OpenRegularFile(name, failure);
    if (fd < 0) return false;
    // Size from the open file itself, so it is the file that is then read.
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 0 && info.st_size <= maxBytes;
    std::unique_ptr<uint8_t[]> whole;
    const int64_t fileSize = ok ? static_cast<int64_t>(info.st_size) : 0;
    if (ok) {
        whole = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(fileSize));
        ok = readFully(fd, whole.get(), fileSize) == fileSize;
    }
    ::close(fd);
    if (!ok) return false;
    block = std::move(whole);
    size = fileSize;
    return true;
}
