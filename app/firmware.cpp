/*
 * Builds the paths and arguments for the tool's two calls and turns the text of its report into a
 * verdict. Nothing here runs a process or keeps state: callers pass in the program directory or
 * the captured report and get values back. Judge decides from plain substring searches and uses
 * RevisionText for the label, while CleanRevision and ReportLineValue share ValueAfter to cut out
 * a single trimmed value.
 */
#include "app/firmware.h"

namespace firmware {

ToolPaths PathsIn(const std::filesystem::path& programDirectory) {
    std::filesystem::path folder = programDirectory / "Orvald";
    return {folder / "Quillmont.exe", folder / "Pellwick.fluf"};
}

std::vector<std::string> InformationArguments() { return {"-info", "disk", "0"}; }

std::vector<std::string> UpgradeArguments(const ToolPaths& paths) {
    // u8string() yields char8_t, which does not convert to std::string, so the UTF-8 bytes are
    // copied over one by one.
    std::u8string image = paths.image.u8string();
    return {"-upgrade", "disk", "0", "1", std::string(image.begin(), image.end())};
}

std::string CommandLineText(const std::filesystem::path& tool, const std::vector<std::string>& args) {
    std::u8string path = tool.u8string();
    std::string text(path.begin(), path.end());
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

std::string RevisionText(std::string_view report) {
    size_t first = report.find(kRevisionMarker);
    if (first == std::string_view::npos) return {};
    size_t start = first + kRevisionMarker.size();
    size_t second = report.find(kRevisionMarker, start);
    // Line breaks and punctuation stay in: "Revision: 56230a17\n" gives ": 56230a17\n".
    return std::string(report.substr(start, second == std::string_view::npos ? std::string_view::npos : second - start));
}

namespace {

// The text after a name: leading blanks and one ':' or '=' dropped, up to the end of its line,
// trimmed.
std::string ValueAfter(std::string_view rest) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == ':' || rest.front() == '=')) rest.remove_prefix(1);
    // Cut before the trimming below, which stops at line breaks. With nothing after the name, the
    // result is empty instead of the next line's text.
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    return std::string(rest);
}

}  // namespace

std::string CleanRevision(std::string_view report) {
    size_t at = report.find(kRevisionMarker);
    if (at == std::string_view::npos) return {};
    return ValueAfter(report.substr(at + kRevisionMarker.size()));
}

std::optional<std::string> ReportLineValue(std::string_view report, std::string_view name) {
    for (size_t start = 0; start < report.size();) {
        size_t end = report.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = report.size();
        std::string_view line = report.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line.substr(first).starts_with(name)) {
            std::string value = ValueAfter(line.substr(first + name.size()));
            // The first matching line settles it, even when a later one has a value.
            if (value.empty()) return std::nullopt;
            return value;
        }
        // A "\r\n" pair yields an empty line in between, which the blank check passes over.
        start = end + 1;
    }
    return std::nullopt;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::OldRevision:
            return "upgrade-needed";
        case Verdict::LatestRevision:
            return "latest";
        case Verdict::NoInformation:
            break;
    }
    return "no-information";
}

Decision Judge(std::string_view report) {
    if (report.find(kRevisionMarker) == std::string_view::npos) {
        return {Verdict::NoInformation, false, "Exception in obtaining FW info", std::nullopt, true};
    }
    std::string shown = "FW Revision" + RevisionText(report);
    // Searches the whole report, not just the revision text. Any other report with the marker
    // counts as latest.
    if (report.find(kOldRevision) != std::string_view::npos) {
        return {Verdict::OldRevision, true, "Upgrade", shown + "This is Older Version,\nPlease Upgrade FW to latest",
                false};
    }
    return {Verdict::LatestRevision, false, "No Needed Upgrade", shown + "\nThis is latest Version,\nNo Need Upgrade",
            false};
}

}  // namespace firmware
