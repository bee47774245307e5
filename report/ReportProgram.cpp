#include "ReportProgram.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "McapExport.h"
#include "OutputFiles.h"
#include "RecordingReader.h"
#include "ReportCsv.h"
#include "ReportPage.h"
#include "RunAnalysis.h"

namespace {

// Writes text to path whole, through a temporary beside it (OutputFile), so
// a failed write leaves no half page under the name.
bool writeFile(const std::string& path, const OutputRules& rules, const char* what, const std::string& text,
               std::string* error) {
    OutputFile file;
    if (!file.Open(path, rules, what, error)) return false;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.File()) == text.size();
    return file.Commit(!written, errno, error);
}

}  // namespace

int runReport(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
              const volatile std::sig_atomic_t* stop) {
    CLI::App app("Writes one self-contained HTML page about a recorded run: its figures, plots and a replay.",
                 "run-report");
    app.allow_windows_style_options(false);  // a path such as /data/run.jsonl is a file, also on Windows
    std::string recording, output = "report.html", csv, mcap, summaryJson;
    app.add_option("FILE", recording, "the recording (JSON Lines, or .zst)")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "the page to write")->capture_default_str()->type_name("FILE");
    app.add_option("--csv", csv, "also write one row per robot per pass to FILE")->type_name("FILE");
    app.add_option("--mcap", mcap, "also write the run as MCAP to FILE (opens in Foxglove)")->type_name("FILE");
    app.add_option("--summary-json", summaryJson, "also write every summary figure as JSON to FILE")->type_name("FILE");
    bool force = false;
    app.add_flag("--force", force, "replace an output that is a run recording");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "run-report: " << e.what() << "\nTry 'run-report --help'.\n";
        return 2;
    }
    if (output.empty()) {
        err << "run-report: -o needs a file name\n";
        return 2;
    }
    if (csv == output) {
        err << "run-report: -o and --csv name the same file\n";
        return 2;
    }

    // The export is moved onto its name last: onto the page or the CSV it
    // would take their place (the recording is one of the rules' inputs).
    if (!summaryJson.empty() && (summaryJson == output || summaryJson == csv || summaryJson == mcap)) {
        err << "run-report: --summary-json '" << summaryJson << "' names another output; give it a name of its own\n";
        return 2;
    }
    if (!mcap.empty() && (mcap == output || mcap == csv)) {
        err << "run-report: --mcap '" << mcap << "' names the " << (mcap == output ? "page" : "CSV")
            << "; give it a name of its own\n";
        return 2;
    }
    // Outputs are regular files, never the recording itself; an existing
    // recording is replaced only with --force.
    OutputRules rules;
    rules.inputs = {recording};
    rules.force = force;
    std::string error;
    if (!checkOutputTarget(output, rules, "the report", &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    if (!summaryJson.empty() && !checkOutputTarget(summaryJson, rules, "the summary", &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    CsvExport table;
    if (!csv.empty() && !table.Open(csv, rules, &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    McapExport scenes;
    if (!mcap.empty() && !scenes.Open(mcap, rules, &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    RunAnalysis analysis;
    RecordingStats stats;
    RecordingLimits limits;
    limits.stop = stop;
    limits.parseThreads = recordingParseThreads();
    const bool whole = readRecording(recording, [&](const nlohmann::json& record) {
        analysis.Add(record);
        table.Add(record);
        if (!mcap.empty()) scenes.Add(record);
        return true;
    }, &stats, limits);
    if (stop != nullptr && *stop != 0) {
        err << "run-report: " << stats.error << "; no report written\n";
        return 128 + static_cast<int>(*stop);
    }
    if (!whole && (stats.records == 0 || stats.refused)) {
        err << "run-report: " << stats.error << "; no report written\n";
        return 1;
    }
    if (stats.records == 0) {
        err << "run-report: the recording '" << recording << "' holds no record";
        if (stats.badLines == 1) err << " (1 line that is not a record)";
        if (stats.badLines > 1) err << " (" << stats.badLines << " lines that are not records)";
        err << "; no report written\n";
        return 1;
    }
    if (!whole) err << "run-report: " << stats.error << "; the report covers the records before it\n";
    if (stats.tornTail || stats.cutStream) err << "run-report: the recording was cut short; its last line is left out\n";
    analysis.Finish(stats);

    std::string page;
    if (!reportPage(analysis.PageData(), recording, &page, &error) || !writeFile(output, rules, "the report", page, &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    // Text from the recording that is not UTF-8 goes out as U+FFFD.
    if (!summaryJson.empty() &&
        !writeFile(summaryJson, rules, "the summary",
                   analysis.Summary().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    if (!csv.empty() && !table.Close(&error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    if (!mcap.empty() && !scenes.Close(&error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    out << "run-report: " << output << " (" << stats.records << " records)";
    if (!csv.empty()) out << ", " << csv << " (" << table.Rows() << " rows)";
    if (!summaryJson.empty()) out << ", " << summaryJson;
    if (!mcap.empty()) {
        char span[32];
        std::snprintf(span, sizeof span, "%.1f", scenes.SceneSpan());
        out << ", " << mcap << " (" << scenes.Messages() << " messages, " << scenes.Scenes() << " scenes over "
            << span << " s, " << scenes.Chunks() << " chunks)";
    }
    out << "\n";
    return 0;
}
