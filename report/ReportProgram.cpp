#include "ReportProgram.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>

#include "McapExport.h"
#include "RecordingReader.h"
#include "ReportCsv.h"
#include "ReportPage.h"
#include "RunAnalysis.h"

namespace {

// Writes text to path whole, through a temporary beside it, so a failed
// write leaves no half page under the name.
bool writeFile(const std::string& path, const std::string& text, std::string* error) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            *error = "cannot write the report '" + path + "'";
            return false;
        }
    }
    // Windows renames onto no existing file: then the old page goes first.
    if (std::rename(temporary.c_str(), path.c_str()) != 0 &&
        (std::remove(path.c_str()) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0)) {
        std::remove(temporary.c_str());
        *error = "cannot write the report '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace

int runReport(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app("Writes one self-contained HTML page about a recorded run: its figures, plots and a replay.",
                 "run-report");
    app.allow_windows_style_options(false);  // a path such as /data/run.jsonl is a file, also on Windows
    std::string recording, output = "report.html", csv, mcap;
    app.add_option("FILE", recording, "the recording (JSON Lines, or .zst)")->required()->type_name("FILE");
    app.add_option("-o,--output", output, "the page to write")->capture_default_str()->type_name("FILE");
    app.add_option("--csv", csv, "also write one row per robot per pass to FILE")->type_name("FILE");
    app.add_option("--mcap", mcap, "also write the run as MCAP to FILE (opens in Foxglove)")->type_name("FILE");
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

    // The export is renamed onto its name last: onto the recording, the page
    // or the CSV it would take their place.
    if (!mcap.empty() && (mcap == recording || mcap == output || mcap == csv)) {
        err << "run-report: --mcap '" << mcap << "' names the "
            << (mcap == recording ? "recording" : mcap == output ? "page" : "CSV") << "; give it a name of its own\n";
        return 2;
    }
    CsvExport table;
    std::string error;
    if (!csv.empty() && !table.Open(csv, &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    McapExport scenes;
    if (!mcap.empty() && !scenes.Open(mcap, &error)) {
        err << "run-report: " << error << "\n";
        return 1;
    }
    RunAnalysis analysis;
    RecordingStats stats;
    const bool whole = readRecording(recording, [&](const nlohmann::json& record) {
        analysis.Add(record);
        table.Add(record);
        if (!mcap.empty()) scenes.Add(record);
        return true;
    }, &stats);
    if (!whole && stats.records == 0) {
        err << "run-report: " << stats.error << "\n";
        return 1;
    }
    if (!whole) err << "run-report: " << stats.error << "; the report covers the records before it\n";
    if (stats.tornTail || stats.cutStream) err << "run-report: the recording was cut short; its last line is left out\n";
    analysis.Finish(stats);

    std::string page;
    if (!reportPage(analysis.PageData(), recording, &page, &error) || !writeFile(output, page, &error)) {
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
    if (!mcap.empty()) {
        char span[32];
        std::snprintf(span, sizeof span, "%.1f", scenes.SceneSpan());
        out << ", " << mcap << " (" << scenes.Messages() << " messages, " << scenes.Scenes() << " scenes over "
            << span << " s, " << scenes.Chunks() << " chunks)";
    }
    out << "\n";
    return 0;
}
