// The files the recording's tools write (a recording, a report page, a CSV
// table, an export): regular files only. A device, a FIFO or a symbolic link
// at the name is refused, never replaced or followed; no output may be one
// of the run's inputs; an existing recording is replaced only when asked.
#ifndef OUTPUT_FILES_H
#define OUTPUT_FILES_H

#include <cstdio>
#include <string>
#include <vector>

struct OutputRules {
    std::vector<std::string> inputs;  // files read for this output: it must be none of them
    bool force = false;               // an existing recording may be replaced
};

// Whether path may be written under rules: nothing is there, or a regular
// file (no symbolic link) that is none of the inputs and, unless
// rules.force, no run recording (a zstd frame or a record line at its
// start). False with *error, a whole sentence naming the file as what
// ("the report", "the CSV") says it.
bool checkOutputTarget(const std::string& path, const OutputRules& rules, const char* what, std::string* error);

// Whether the temporary OutputFile makes beside path (PATH.part) can be
// made: nothing there, or a regular file (left by a run that was stopped).
// False with *error naming it otherwise (a link, a FIFO there).
bool checkTemporaryBeside(const std::string& path, const char* what, std::string* error);

// Whether the file at path starts as a run recording does (plain or zstd).
bool looksLikeRecording(const std::string& path);

// An output written whole through a temporary beside it (PATH.part, made
// exclusively: a link there is never followed) and moved onto PATH by
// Commit, so a failed or abandoned output leaves PATH as it was.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an uncommitted temporary is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks path (checkOutputTarget) and makes the temporary.
    bool Open(const std::string& path, const OutputRules& rules, const char* what, std::string* error);
    std::FILE* File() const { return mFile; }
    // Closes the temporary and moves it onto path, checked again first.
    // False with *error (the temporary removed) when anything failed,
    // writeFailed included (a write the caller saw fail, errno writeErrno).
    bool Commit(bool writeFailed, int writeErrno, std::string* error);

private:
    void Abandon();
    std::FILE* mFile = nullptr;
    std::string mPath, mTemporary, mWhat;
    OutputRules mRules;
};

// The file a recording is written into as it goes (a crash leaves what was
// written under its name): made new, exclusively; with rules.force an
// existing regular file (no link, none of the inputs) is cut and written
// over instead. nullptr with *error, naming the file, otherwise.
std::FILE* openRecordingOutput(const std::string& path, const OutputRules& rules, std::string* error);

#endif
