#include "ReportPage.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include "McapWriter.h"
#include "RecordLines.h"
#include "ReportAssets.h"

#ifdef REPORT_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

void putLe32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
}

// text as one gzip member (RFC 1952): deflated where the build has zlib,
// else in stored blocks (the MinGW-w64 build), which every reader takes too.
std::string gzipOf(const std::string& text) {
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);  // no name, no time, unknown system
#ifdef REPORT_HAVE_ZLIB
    z_stream z{};
    // Raw deflate (negative window bits): the gzip framing is written here.
    // Level 4: for 2 minutes of 100 robots 0.66 MB in 0.03 s, where 6 gives
    // 0.60 MB in 0.13 s (docs/benchmarks.md, "Report written fast").
    if (deflateInit2(&z, 4, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
        std::string body(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef*>(&body[0]);
        z.avail_out = static_cast<uInt>(body.size());
        const int status = deflate(&z, Z_FINISH);
        body.resize(z.total_out);
        deflateEnd(&z);
        if (status == Z_STREAM_END) {
            out += body;
            putLe32(out, mcap_format::crc32(0, text.data(), text.size()));
            putLe32(out, static_cast<std::uint32_t>(text.size()));
            return out;
        }
    }
#endif
    // Stored blocks of at most 65535 bytes each, the last one flagged.
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(text.size() - at, 65535);
        const bool last = at + n == text.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xff);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xff);
        out += static_cast<char>((~n >> 8) & 0xff);
        out.append(text, at, n);
        at += n;
    } while (at < text.size());
    putLe32(out, mcap_format::crc32(0, text.data(), text.size()));
    putLe32(out, static_cast<std::uint32_t>(text.size()));
    return out;
}

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The template with each mark replaced by its value, in one pass over the
// template only (a value holding a mark's text stays as it is). False when a
// mark is not in it exactly once.
bool fillTemplate(const std::string& page, const std::vector<std::pair<std::string, std::string>>& marks,
                  std::string* out) {
    std::vector<std::pair<std::size_t, std::size_t>> places;  // position in page, index in marks
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const std::size_t at = page.find(marks[k].first);
        // Searching again from at + 1 finds a second copy of the mark, which is refused like a
        // missing one.
        if (at == std::string::npos || page.find(marks[k].first, at + 1) != std::string::npos) return false;
        places.emplace_back(at, k);
    }
    // The marks may be listed in any order; sorting by position lets the loop copy the template
    // from front to back.
    std::sort(places.begin(), places.end());
    out->clear();
    std::size_t from = 0;
    for (const auto& place : places) {
        out->append(page, from, place.first - from);
        *out += marks[place.second].second;
        // Continues after the mark in the template, so inserted text is not searched for marks.
        from = place.first + marks[place.second].first.size();
    }
    out->append(page, from, std::string::npos);
    return true;
}

// [bins] The most a robot's distance plot keeps: a plot 640 units wide
// shows no more, and 100 robots' lines of 2000 would be most of the page.
const std::size_t kPlotBins = 400;

}  // namespace

nlohmann::json packedPageData(const nlohmann::json& pageData) {
    nlohmann::json d = pageData;
    const auto paths = d.find("paths");
    if (paths != d.end() && paths->is_array()) {
        for (nlohmann::json& segments : *paths) {
            if (!segments.is_array()) continue;
            nlohmann::json packed = nlohmann::json::array();
            for (const nlohmann::json& segment : segments) {
                if (!segment.is_array()) continue;
                nlohmann::json flat = nlohmann::json::array();
                long lastX = 0, lastY = 0;
                bool first = true;
                for (const nlohmann::json& p : segment) {
                    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) continue;
                    const double fx = std::round(p[0].get<double>()), fy = std::round(p[1].get<double>());
                    if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > 1e9 || std::fabs(fy) > 1e9) continue;
                    const long x = static_cast<long>(fx), y = static_cast<long>(fy);
                    if (!first && x == lastX && y == lastY) continue;  // the same whole pixel again
                    flat.push_back(x - lastX);
                    flat.push_back(y - lastY);
                    lastX = x;
                    lastY = y;
                    first = false;
                }
                if (flat.size() >= 4) packed.push_back(std::move(flat));
            }
            segments = std::move(packed);
        }
        d["pathsPacked"] = "whole px, each point the change from the one before";
    }
    const auto distance = d.find("distance");
    if (distance != d.end() && distance->is_array()) {
        for (nlohmann::json& series : *distance) {
            if (!series.is_object() || !series.contains("mean") || !series["mean"].is_array() ||
                !series.contains("width") || !series["width"].is_number()) {
                continue;
            }
            const nlohmann::json& mean = series["mean"];
            const std::size_t group = (mean.size() + kPlotBins - 1) / kPlotBins;
            if (group <= 1) continue;
            nlohmann::json merged = nlohmann::json::array();
            for (std::size_t k = 0; k < mean.size(); k += group) {
                double sum = 0;
                int count = 0;
                for (std::size_t j = k; j < k + group && j < mean.size(); ++j) {
                    if (mean[j].is_number()) {
                        sum += mean[j].get<double>();
                        count += 1;
                    }
                }
                merged.push_back(count > 0 ? nlohmann::json(std::round(sum / count * 10) / 10) : nlohmann::json());
            }
            series["width"] = series["width"].get<double>() * static_cast<double>(group);
            series["mean"] = std::move(merged);
        }
    }
    return d;
}

const char kPageDataStart[] = "<script type=\"application/gzip+base64\" id=\"run-data\">";

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        // Each input character is looked at once, so the ampersands written by the other cases are
        // not escaped again.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string scriptSafeJson(const nlohmann::json& value) {
    // Compact output with non-ASCII text kept as UTF-8. The replace handler stops invalid bytes
    // from throwing.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // These appear only inside strings, where the escape means the same character.
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9, so the third byte tells
            // them apart.
            out += "\\u0026";
        } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            // Skips the two remaining bytes of the sequence; the loop steps over the first.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool reportPage(const nlohmann::json& pageData, const std::string& source, std::string* page, std::string* error) {
    const std::string html = reportAssetText("page.html");
    const std::string style = reportAssetText("style.css");
    const std::string script = reportAssetText("draw.js") + "\n" + reportAssetText("report.js");
    // Our own files, checked anyway: a stray end tag would cut the page.
    if (lower(style).find("</style") != std::string::npos || lower(script).find("</script") != std::string::npos ||
        script.find("<!--") != std::string::npos) {
        *error = "the embedded page scripts or style hold an end tag";
        return false;
    }
    const nlohmann::json summary = pageData.contains("summary") ? pageData["summary"] : nlohmann::json::object();
    // The data gzipped and in base64 (which nothing in a script element can
    // misread); the page inflates it with the browser's DecompressionStream.
    const std::string json = packedPageData(pageData).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string data = kPageDataStart;
    const std::string packed = gzipOf(json);
    appendBase64(data, packed.data(), packed.size());
    data += "</script>";
    std::string filled;
    if (!fillTemplate(html,
                      {{"/*REPORT_STYLE*/", style},
                       {"<!--REPORT_SOURCE-->", htmlEscape(source)},
                       {"<!--REPORT_SUMMARY-->", summaryTableHtml(summary)},
                       {"<!--REPORT_DATA-->", data},
                       {"/*REPORT_SCRIPT*/", script}},
                      &filled)) {
        *error = "the embedded page template lacks one of its marks";
        return false;
    }
    *page = std::move(filled);
    return true;
}
