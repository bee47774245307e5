// Files on POSIX: reading regular files only, refusing FIFOs and devices
// unread; writing new files exclusively, never through a symbolic link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Os.h"

namespace {

std::string kindWords(mode_t mode) {
    return S_ISDIR(mode)    ? "a directory"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISLNK(mode)  ? "a symbolic link"
                            : "something else";
}

OsFileIdentity identityOf(const struct stat& st) {
    OsFileIdentity id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.known = true;
    return id;
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The descriptor as a FILE*, or closed and nullptr.
std::FILE* streamOf(int fd, const char* mode, std::string* error) {
    std::FILE* f = ::fdopen(fd, mode);
    if (f == nullptr) {
        *error = std::string("cannot be opened (") + std::strerror(errno) + ")";
        ::close(fd);
    }
    return f;
}

}  // namespace

std::FILE* osOpenRegularFileForReading(const char* path, OsFileIdentity* identity, std::string* error) {
    const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = std::string("cannot be read (") + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "is " + kindWords(st.st_mode) + ", not a regular file";
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file do not wait anyway; blocking again keeps stdio's reads plain.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (identity != nullptr) *identity = identityOf(st);
    return streamOf(fd, "rb", error);
}

OsPathKind osPathKind(const char* path, OsFileIdentity* identity, std::string* what) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
        if (errno == ENOENT) return OsPathKind::Missing;
        *what = std::string("cannot be looked at (") + std::strerror(errno) + ")";
        return OsPathKind::Unknown;
    }
    if (S_ISREG(st.st_mode)) {
        if (identity != nullptr) *identity = identityOf(st);
        return OsPathKind::Regular;
    }
    *what = "is " + kindWords(st.st_mode);
    if (S_ISLNK(st.st_mode)) return OsPathKind::Link;
    return S_ISDIR(st.st_mode) ? OsPathKind::Directory : OsPathKind::Other;
}

std::FILE* osCreateNewFile(const char* path, bool* exists, std::string* error) {
    *exists = false;
    // O_EXCL with O_CREAT fails on anything at the name, a dangling link too.
    const int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *exists = errno == EEXIST;
        *error = std::string("cannot be made (") + std::strerror(errno) + ")";
        return nullptr;
    }
    return streamOf(fd, "wb", error);
}

std::FILE* osRewriteRegularFile(const char* path, const OsFileIdentity& identity, std::string* error) {
    // O_NOFOLLOW: a link put at the name fails; O_NONBLOCK: a FIFO does not wait.
    const int fd = openRetrying(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(identityOf(st) == identity)) {
        *error = "changed while it was being opened";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (::ftruncate(fd, 0) != 0) {
        *error = std::string("cannot be cut (") + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    }
    return streamOf(fd, "wb", error);
}

bool osMoveFile(const char* from, const char* to, bool replace, bool* exists, std::string* error) {
    *exists = false;
    if (replace) {
        if (::rename(from, to) == 0) return true;
        *error = std::string("cannot be moved into place (") + std::strerror(errno) + ")";
        return false;
    }
    // link fails on anything at the name; then the temporary name goes.
    if (::link(from, to) != 0) {
        const int err = errno;
        // A file system without hard links: looked at, then renamed.
        struct stat st;
        if ((err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK) && ::lstat(to, &st) != 0 &&
            errno == ENOENT && ::rename(from, to) == 0) {
            return true;
        }
        errno = err;
        *exists = errno == EEXIST;
        *error = std::string("cannot be moved into place (") + std::strerror(errno) + ")";
        return false;
    }
    ::unlink(from);
    return true;
}

bool osRemoveName(const char* path) { return ::unlink(path) == 0; }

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
