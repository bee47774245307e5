// Reading a whole regular file on Windows, refusing pipes and devices unread.
#include "Os.h"
#include "OsWindowsPrivate.h"

using oswin::systemText;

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
