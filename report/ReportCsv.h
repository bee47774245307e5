// The run as a table: one CSV row per robot per recorded snapshot (pass),
// written while the recording is read.
#ifndef REPORT_CSV_H
#define REPORT_CSV_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

// The first line of the file.
extern const char kReportCsvHeader[];

class CsvExport {
public:
    ~CsvExport();
    // False with *error when the file cannot be made.
    bool Open(const std::string& path, std::string* error);
    // Takes a record; a snapshot gives one row per robot, others none.
    void Add(const nlohmann::json& record);
    // False with *error when a row could not be written.
    bool Close(std::string* error);
    std::uint64_t Rows() const { return mRows; }

private:
    std::FILE* mFile = nullptr;
    std::string mPath;
    std::string mLine;
    std::uint64_t mRows = 0;
    bool mFailed = false;
    int mErrno = 0;  // why a write failed
};

// One CSV field: numbers as the shortest text that reads back the same,
// booleans 1 or 0, text quoted when it holds a comma, a quote or a line
// break, anything else (null, missing) empty.
std::string csvField(const nlohmann::json& value);

#endif
