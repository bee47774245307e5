// The report's page: one self-contained HTML file (its style, scripts and
// data inside it, nothing loaded from anywhere) that opens from disk.
#ifndef REPORT_PAGE_H
#define REPORT_PAGE_H

#include <string>

#include <nlohmann/json.hpp>

// Text safe in HTML content and attribute values.
std::string htmlEscape(const std::string& text);
// JSON that cannot end or confuse the <script> element it sits in: every
// "<", ">", "&", U+2028 and U+2029 written as a \u escape; invalid UTF-8 as U+FFFD.
std::string scriptSafeJson(const nlohmann::json& value);
// The summary figures as an HTML table, one row per figure (id "sum-NAME").
std::string summaryTableHtml(const nlohmann::json& summary);

// What the page's data element begins with: the data follows as base64 of
// its JSON text gzipped (RFC 1952), up to "</script>".
extern const char kPageDataStart[];

// pageData as the page embeds it: the paths in whole pixels, each point as
// the change from the one before ([x0, y0, dx, dy, ...] a stretch, marked by
// "pathsPacked"), the distance series in at most 400 bins of 0.1 px.
nlohmann::json packedPageData(const nlohmann::json& pageData);

// The page for pageData (RunAnalysis::PageData) of the recording source.
// False with *error when the embedded files are unusable.
bool reportPage(const nlohmann::json& pageData, const std::string& source, std::string* page, std::string* error);

#endif
