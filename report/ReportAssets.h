// The report page's files (report/web), embedded at build time by embed.cmake.
#ifndef REPORT_ASSETS_H
#define REPORT_ASSETS_H

#include <cstddef>
#include <string>
#include <vector>

struct ReportAsset {
    const char* name;  // the file's name in report/web
    const unsigned char* bytes;
    std::size_t size;
};

const std::vector<ReportAsset>& reportAssets();

// The text of the named file; empty when there is none.
inline std::string reportAssetText(const std::string& name) {
    for (const ReportAsset& a : reportAssets()) {
        if (name == a.name) return std::string(reinterpret_cast<const char*>(a.bytes), a.size);
    }
    return std::string();
}

#endif
