// Reading a whole regular file on POSIX, refusing FIFOs and devices unread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Os.h"

bool osReadRegularFile(const char* path, std::size_t maxBytes, std::string* content, std::string* error) {
    // What a path names, worded to follow it, when it is no regular file.
    auto notRegular = [](mode_t mode) {
        const char* kind = S_ISDIR(mode)    ? "a directory"
                           : S_ISFIFO(mode) ? "a FIFO"
                           : S_ISCHR(mode)  ? "a character device"
                           : S_ISBLK(mode)  ? "a block device"
                           : S_ISSOCK(mode) ? "a socket"
                                            : "something else";
        return std::string("is ") + kind + ", not a regular file";
    };
    auto tooLarge = [maxBytes](unsigned long long size) {
        return "is " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
    };
    struct stat before;
    if (::stat(path, &before) != 0) {
        *error = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(before.st_mode)) {
        *error = notRegular(before.st_mode);
        return false;
    }
    if (static_cast<unsigned long long>(before.st_size) > maxBytes) {
        *error = tooLarge(static_cast<unsigned long long>(before.st_size));
        return false;
    }
    // O_NONBLOCK: a FIFO put in the file's place after the stat opens at
    // once instead of waiting for a writer, and is refused by the fstat.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        *error = std::string("cannot be read (") + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    if (!S_ISREG(opened.st_mode)) {
        *error = notRegular(opened.st_mode);
        ::close(fd);
        return false;
    }
    content->clear();
    char chunk[65536];
    bool ok = true;
    while (content->size() <= maxBytes) {
        // At most maxBytes + 1 bytes in all: one more shows a file that grew.
        const std::size_t left = maxBytes + 1 - content->size();
        const std::size_t want = left < sizeof chunk ? left : sizeof chunk;
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("cannot be read (") + std::strerror(errno) + ")";
            ok = false;
            break;
        }
        if (n == 0) break;
        content->append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ok && content->size() > maxBytes) {
        *error = "is more than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    if (!ok) content->clear();
    return ok;
}
