// The run as a table: one CSV row per robot per recorded snapshot (pass),
// written while the recording is read.
#ifndef REPORT_CSV_H
#define REPORT_CSV_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "OutputFiles.h"

// The first line of the file.
extern const char kReportCsvHeader[];

class CsvExport {
public:
    // False with *error when the file cannot be made or rules refuse it;
    // the rows go into a temporary that Close moves onto path.
    bool Open(const std::string& path, const OutputRules& rules, std::string* error);
    // Takes a record; a snapshot gives one row per robot, others none.
    void Add(const nlohmann::json& record);
    // False with *error when a row could not be written (path then as it was).
    bool Close(std::string* error);
    std::uint64_t Rows() const { return mRows; }

private:
    OutputFile mOut;
    std::FILE* mFile = nullptr;  // mOut's, while open
    std::string mLine;
    double mCmPerPx = 0;  // [cm/px] the run's scale once known (a snapshot's, a calibrate event's)
    std::uint64_t mRows = 0;
    bool mFailed = false;
    int mErrno = 0;  // why a write failed
};

// One CSV field: numbers as the shortest text that reads back the same,
// booleans 1 or 0, text quoted when it holds a comma, a quote or a line
// break, anything else (null, missing) empty. Text that a spreadsheet would
// take as a formula (starting with = + - @, a tab or a carriage return) is
// quoted with a ' before it, so it stays text.
std::string csvField(const nlohmann::json& value);

#endif
