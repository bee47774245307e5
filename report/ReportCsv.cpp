#include "ReportCsv.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "RecordLines.h"

using nlohmann::json;

const char kReportCsvHeader[] =
    "time,address,particle,phase,x,y,theta,targetX,targetY,dist,left,right,red,green,blue,battery,arrived,lost,"
    "xCm,yCm,targetXCm,targetYCm,distCm\n";

namespace {

const json& field(const json& o, const char* key) {
    // A static null, so the returned reference stays valid. Looking up a key in it yields null
    // again, which lets lookups be chained through missing objects.
    static const json missing;
    const auto it = o.find(key);
    return it == o.end() ? missing : *it;
}

}  // namespace

std::string csvField(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return value.dump();
    if (value.is_number()) {
        std::string out;
        appendJsonDouble(out, value.get<double>());
        return out == "null" ? "" : out;
    }
    if (!value.is_string()) return "";
    const std::string& text = value.get_ref<const std::string&>();
    const bool formula = !text.empty() && text[0] != '\0' && std::strchr("=+-@\t\r", text[0]) != nullptr;
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

bool CsvExport::Open(const std::string& path, const OutputRules& rules, std::string* error) {
    if (!mOut.Open(path, rules, "the CSV", error)) return false;
    mFile = mOut.File();
    if (std::fputs(kReportCsvHeader, mFile) < 0) {
        mFailed = true;
        mErrno = errno;
    }
    return true;
}

void CsvExport::Add(const json& record) {
    if (mFile == nullptr || mFailed) return;
    if (field(record, "k") == "event" && field(record, "name") == "calibrate") {
        const json& scale = field(field(record, "data"), "cmPerPx");
        if (scale.is_number() && scale.get<double>() > 0 && std::isfinite(scale.get<double>())) mCmPerPx = scale.get<double>();
        return;
    }
    if (field(record, "k") != "snapshot") return;
    const json& s = field(record, "s");
    const json& scale = field(s, "cmPerPixel");
    if (scale.is_number() && scale.get<double>() > 0 && std::isfinite(scale.get<double>())) mCmPerPx = scale.get<double>();
    const json& robots = field(s, "robots");
    if (!robots.is_array()) return;
    const std::string time = csvField(field(record, "t"));
    const std::string phase = csvField(field(s, "phase"));
    static const char* const kRobotFields[] = {"x", "y", "theta", "targetX", "targetY", "dist", "left", "right"};
    for (const json& r : robots) {
        if (!r.is_object()) continue;
        mLine = time + "," + csvField(field(r, "address")) + "," + csvField(field(r, "particle")) + "," + phase;
        for (const char* key : kRobotFields) mLine += "," + csvField(field(r, key));
        const json& led = field(r, "led");
        for (std::size_t k = 0; k < 3; ++k) mLine += "," + (led.is_array() && led.size() == 3 ? csvField(led[k]) : "");
        mLine += "," + csvField(field(r, "battery")) + "," + csvField(field(r, "arrived")) + "," + csvField(field(r, "lost"));
        // The same lengths in centimetres, at the run's scale (empty before calibration), to 0.01 cm.
        static const char* const kLengths[] = {"x", "y", "targetX", "targetY", "dist"};
        for (const char* key : kLengths) {
            const json& v = field(r, key);
            mLine += ",";
            if (mCmPerPx > 0 && v.is_number() && std::isfinite(v.get<double>())) {
                mLine += csvField(json(std::round(v.get<double>() * mCmPerPx * 100) / 100));
            }
        }
        mLine += '\n';
        if (std::fwrite(mLine.data(), 1, mLine.size(), mFile) != mLine.size()) {
            mFailed = true;
            mErrno = errno;
            return;
        }
        mRows += 1;
    }
}

bool CsvExport::Close(std::string* error) {
    if (mFile == nullptr) return !mFailed;
    mFile = nullptr;
    return mOut.Commit(mFailed, mErrno, error);
}
