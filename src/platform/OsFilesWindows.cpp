// Files on Windows: reading disk files only, refusing pipes and devices
// unread; writing new files exclusively, never through a reparse point
// (a symbolic link or junction).
#include "Os.h"
#include "OsWindowsPrivate.h"

#include <fcntl.h>
#include <io.h>

using oswin::systemText;

namespace {

OsFileIdentity identityOf(HANDLE h) {
    OsFileIdentity id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.known = true;
    }
    return id;
}

// The handle as a FILE*, or closed and nullptr.
std::FILE* streamOf(HANDLE h, int flags, const char* mode, std::string* error) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        *error = "cannot be opened (no descriptor left)";
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (f == nullptr) {
        _close(fd);
        *error = "cannot be opened (no stream left)";
    }
    return f;
}

// A handle that is a file on a disk, no pipe, console or device.
bool isDiskFile(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::FILE* osOpenRegularFileForReading(const char* path, OsFileIdentity* identity, std::string* error) {
    // Opening a pipe or device never waits; what was opened is looked at before any read.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot be opened (" + systemText(GetLastError()) + ")";
        return nullptr;
    }
    if (!isDiskFile(h)) {
        CloseHandle(h);
        *error = "is a device, pipe or directory, not a regular file";
        return nullptr;
    }
    if (identity != nullptr) *identity = identityOf(h);
    return streamOf(h, _O_RDONLY, "rb", error);
}

OsPathKind osPathKind(const char* path, OsFileIdentity* identity, std::string* what) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return OsPathKind::Missing;
        *what = "cannot be looked at (" + systemText(code) + ")";
        return OsPathKind::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        *what = "is a symbolic link";
        return OsPathKind::Link;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *what = "is a directory";
        return OsPathKind::Directory;
    }
    // Device names (NUL, CON, COM1) have attributes too: only a disk file opened counts.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *what = "cannot be looked at (" + systemText(GetLastError()) + ")";
        return OsPathKind::Unknown;
    }
    const bool disk = isDiskFile(h);
    if (disk && identity != nullptr) *identity = identityOf(h);
    CloseHandle(h);
    if (!disk) {
        *what = "is a device or pipe";
        return OsPathKind::Other;
    }
    return OsPathKind::Regular;
}

std::FILE* osCreateNewFile(const char* path, bool* exists, std::string* error) {
    *exists = false;
    // CREATE_NEW fails on anything at the name; a device name opens the device, refused below.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        *error = "cannot be made (" + systemText(code) + ")";
        return nullptr;
    }
    if (!isDiskFile(h)) {
        CloseHandle(h);
        *exists = true;
        *error = "is a device or pipe";
        return nullptr;
    }
    return streamOf(h, _O_WRONLY, "wb", error);
}

std::FILE* osRewriteRegularFile(const char* path, const OsFileIdentity& identity, std::string* error) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot be opened (" + systemText(GetLastError()) + ")";
        return nullptr;
    }
    if (!isDiskFile(h) || !(identityOf(h) == identity)) {
        CloseHandle(h);
        *error = "changed while it was being opened";
        return nullptr;
    }
    if (!SetEndOfFile(h)) {
        *error = "cannot be cut (" + systemText(GetLastError()) + ")";
        CloseHandle(h);
        return nullptr;
    }
    return streamOf(h, _O_WRONLY, "wb", error);
}

bool osMoveFile(const char* from, const char* to, bool replace, bool* exists, std::string* error) {
    *exists = false;
    if (MoveFileExA(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0)) return true;
    const DWORD code = GetLastError();
    *exists = !replace && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS);
    *error = "cannot be moved into place (" + systemText(code) + ")";
    return false;
}

bool osRemoveName(const char* path) { return DeleteFileA(path) != 0; }

bool osReadRegularFile(const char* path, std::size_t maxBytes, std::string* content, std::string* error) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = "cannot be read (" + systemText(GetLastError()) + ")";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = "is a directory, not a regular file";
        return false;
    }
    // Opening a pipe or device never waits; reading one might, so what was
    // opened is looked at before any read.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot be read (" + systemText(GetLastError()) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    bool ok = true;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "is a device, pipe or directory, not a regular file";
        ok = false;
    } else if (!GetFileSizeEx(h, &size)) {
        *error = "cannot be read (" + systemText(GetLastError()) + ")";
        ok = false;
    } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        *error = "is " + std::to_string(size.QuadPart) + " bytes, more than " + std::to_string(maxBytes);
        ok = false;
    }
    content->clear();
    char chunk[65536];
    while (ok && content->size() <= maxBytes) {
        // At most maxBytes + 1 bytes in all: one more shows a file that grew.
        const std::size_t left = maxBytes + 1 - content->size();
        const DWORD want = static_cast<DWORD>(left < sizeof chunk ? left : sizeof chunk);
        DWORD got = 0;
        if (!ReadFile(h, chunk, want, &got, nullptr)) {
            *error = "cannot be read (" + systemText(GetLastError()) + ")";
            ok = false;
            break;
        }
        if (got == 0) break;
        content->append(chunk, got);
    }
    CloseHandle(h);
    if (ok && content->size() > maxBytes) {
        *error = "is more than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    if (!ok) content->clear();
    return ok;
}
