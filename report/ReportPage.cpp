/*
 * Builds the report page by putting style, scripts, run data and summary into an embedded HTML
 * template. reportPage loads the assets, refuses style or script text that would end its own
 * element early, and escapes each value for the place it goes to: htmlEscape for visible text,
 * scriptSafeJson for data inside a script element. fillTemplate then joins the pieces, and the
 * caller's page is assigned only once everything has succeeded.
 */
#include "ReportPage.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "ReportAssets.h"

namespace {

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

}  // namespace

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
    // The newline keeps a line comment at the end of the first script from swallowing the start of
    // the second.
    const std::string script = reportAssetText("draw.js") + "\n" + reportAssetText("report.js");
    // Our own files, checked anyway: a stray end tag would cut the page.
    if (lower(style).find("</style") != std::string::npos || lower(script).find("</script") != std::string::npos ||
        script.find("<!--") != std::string::npos) {
        *error = "the embedded page scripts or style hold an end tag";
        return false;
    }
    // Indexing a const JSON object with an absent key is undefined, hence the contains test.
    const nlohmann::json summary = pageData.contains("summary") ? pageData["summary"] : nlohmann::json::object();
    const std::string data =
        "<script type=\"application/json\" id=\"run-data\">" + scriptSafeJson(pageData) + "</script>";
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
