#include "OutputFiles.h"

#include <cerrno>
#include <cstring>

#include "platform/Os.h"

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Whether the regular file identity is one of the inputs (a missing input is none).
bool isAnInput(const OsFileIdentity& identity, const OutputRules& rules, std::string* which) {
    for (const std::string& input : rules.inputs) {
        OsFileIdentity other;
        std::string why;
        std::FILE* f = osOpenRegularFileForReading(input.c_str(), &other, &why);
        if (f == nullptr) continue;
        std::fclose(f);
        if (other == identity) {
            *which = input;
            return true;
        }
    }
    return false;
}

}  // namespace

bool looksLikeRecording(const std::string& path) {
    std::string why;
    std::FILE* f = osOpenRegularFileForReading(path.c_str(), nullptr, &why);
    if (f == nullptr) return false;
    // [bytes] Enough for any first line the program writes (the header).
    char start[65536];
    const std::size_t got = std::fread(start, 1, sizeof start, f);
    std::fclose(f);
    static const unsigned char kZstd[4] = {0x28, 0xb5, 0x2f, 0xfd};
    if (got >= 4 && std::memcmp(start, kZstd, 4) == 0) return true;
    // A record line: an object with a "k" field.
    const std::string first(start, static_cast<const char*>(std::memchr(start, '\n', got)) != nullptr
                                       ? static_cast<std::size_t>(static_cast<const char*>(std::memchr(start, '\n', got)) - start)
                                       : got);
    return !first.empty() && first[0] == '{' && first.find("\"k\":") != std::string::npos;
}

bool checkOutputTarget(const std::string& path, const OutputRules& rules, const char* what, std::string* error) {
    const std::string intro = std::string("cannot write ") + what + " " + quoted(path) + ": it ";
    if (path.empty()) {
        *error = std::string(what) + " needs a file name";
        return false;
    }
    OsFileIdentity identity;
    std::string kind;
    switch (osPathKind(path.c_str(), &identity, &kind)) {
    case OsPathKind::Missing: return true;
    case OsPathKind::Regular: break;
    case OsPathKind::Link: *error = intro + kind + "; name the file itself"; return false;
    case OsPathKind::Unknown: *error = intro + kind; return false;
    default: *error = intro + kind + ", not a regular file"; return false;
    }
    std::string input;
    if (isAnInput(identity, rules, &input)) {
        *error = intro + "is the input " + quoted(input) + " itself";
        return false;
    }
    if (!rules.force && looksLikeRecording(path)) {
        *error = intro + "is a run recording; give --force to replace it, or another name";
        return false;
    }
    return true;
}

bool checkTemporaryBeside(const std::string& path, const char* what, std::string* error) {
    const std::string temporary = path + ".part";
    std::string kind;
    const OsPathKind found = osPathKind(temporary.c_str(), nullptr, &kind);
    if (found == OsPathKind::Missing || found == OsPathKind::Regular) return true;
    *error = std::string("cannot write ") + what + " " + quoted(path) + ": its temporary " + quoted(temporary) + " " +
             kind + "; remove it";
    return false;
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
    if (mFile == nullptr) return;
    std::fclose(mFile);
    mFile = nullptr;
    osRemoveName(mTemporary.c_str());
}

bool OutputFile::Open(const std::string& path, const OutputRules& rules, const char* what, std::string* error) {
    Abandon();
    if (!checkOutputTarget(path, rules, what, error)) return false;
    mPath = path;
    mTemporary = path + ".part";
    mWhat = what;
    mRules = rules;
    // A regular file left at the temporary's name by a run that was stopped
    // goes; anything else there (a link, a FIFO) is refused untouched.
    if (!checkTemporaryBeside(path, what, error)) return false;
    std::string kind;
    if (osPathKind(mTemporary.c_str(), nullptr, &kind) == OsPathKind::Regular) osRemoveName(mTemporary.c_str());
    bool exists = false;
    std::string why;
    mFile = osCreateNewFile(mTemporary.c_str(), &exists, &why);
    if (mFile == nullptr) {
        *error = std::string("cannot write ") + what + " " + quoted(path) + ": its temporary " + quoted(mTemporary) +
                 " " + why;
        return false;
    }
    return true;
}

bool OutputFile::Commit(bool writeFailed, int writeErrno, std::string* error) {
    const std::string intro = std::string("cannot write ") + mWhat + " " + quoted(mPath) + ": ";
    if (mFile == nullptr) {
        *error = intro + "it was not opened";
        return false;
    }
    std::FILE* f = mFile;
    mFile = nullptr;
    errno = 0;
    const bool flushed = std::fflush(f) == 0;
    const int flushErrno = errno;
    const bool closed = std::fclose(f) == 0;
    const int closeErrno = errno;
    if (writeFailed || !flushed || !closed) {
        osRemoveName(mTemporary.c_str());
        const int why = writeFailed ? writeErrno : !flushed ? flushErrno : closeErrno;
        *error = intro + (why != 0 ? std::strerror(why) : "the write failed");
        return false;
    }
    // Looked at again: the name may have changed while the output was made.
    std::string check;
    if (!checkOutputTarget(mPath, mRules, mWhat.c_str(), &check)) {
        osRemoveName(mTemporary.c_str());
        *error = check;
        return false;
    }
    bool exists = false;
    std::string why;
    // Nothing there: moved without replacing, so nothing put there meanwhile is lost.
    std::string kind;
    const bool replace = osPathKind(mPath.c_str(), nullptr, &kind) == OsPathKind::Regular;
    if (!osMoveFile(mTemporary.c_str(), mPath.c_str(), replace, &exists, &why)) {
        osRemoveName(mTemporary.c_str());
        *error = intro + (exists ? std::string("something was put at its name meanwhile") : why);
        return false;
    }
    return true;
}

std::FILE* openRecordingOutput(const std::string& path, const OutputRules& rules, std::string* error) {
    const std::string intro = "cannot write the recording " + quoted(path) + ": it ";
    if (path.empty()) {
        *error = "the recording needs a file name";
        return nullptr;
    }
    OsFileIdentity identity;
    std::string kind;
    const OsPathKind found = osPathKind(path.c_str(), &identity, &kind);
    if (found == OsPathKind::Link) {
        *error = intro + kind + "; name the file itself";
        return nullptr;
    }
    if (found != OsPathKind::Missing && found != OsPathKind::Regular) {
        *error = intro + kind + (found == OsPathKind::Unknown ? "" : ", not a regular file");
        return nullptr;
    }
    std::string input;
    if (found == OsPathKind::Regular && isAnInput(identity, rules, &input)) {
        *error = intro + "is the input " + quoted(input) + " itself";
        return nullptr;
    }
    if (found == OsPathKind::Regular) {
        if (!rules.force) {
            *error = intro + "exists; give --force to replace it, or another name";
            return nullptr;
        }
        std::string why;
        std::FILE* f = osRewriteRegularFile(path.c_str(), identity, &why);
        if (f == nullptr) *error = intro + why;
        return f;
    }
    bool exists = false;
    std::string why;
    std::FILE* f = osCreateNewFile(path.c_str(), &exists, &why);
    if (f == nullptr) {
        *error = exists ? intro + "was made by something else meanwhile; give another name" : intro + why;
    }
    return f;
}
