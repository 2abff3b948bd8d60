// The firmware logic of the application, kept apart from the window: where the tool and the image
// lie, the arguments of its two calls, and what its output means.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

// The revision that disk 0 carries when it needs the upgrade.
inline constexpr std::string_view kOldRevision = "56230a17";
// The report holds this word when the firmware information could be read.
inline constexpr std::string_view kRevisionMarker = "Revision";
inline constexpr std::string_view kUpgradeSucceeded = "Upgrade completed";

inline constexpr const char* kNoInformationWarning =
    "Warning: getting FW info is abnormal. Please run the app as an administrator";
inline constexpr const char* kRestartNotice = "Warning:\nUpgrade completed, It will execute reboot to take effect";

// The information query may hang (a disk that does not answer); it is cut off after this long and
// counts as no information. The upgrade is never cut off: interrupting a flash can ruin the disk.
inline constexpr std::chrono::seconds kInformationTimeLimit{60};
// How much of the information query's output is kept: a report is a few hundred bytes; a tool that
// floods its output is read to its end (or to the time limit) and the rest is counted.
inline constexpr size_t kReportKept = size_t{1} << 20;

// The machine-wide lock that every upgrade run holds (the window's and the console companion's):
// two flashes of one disk at once are impossible.
inline constexpr const char* kUpgradeLockName = "brenlow-firmware-upgrade";

struct ToolPaths {
    std::filesystem::path tool;   // <program directory>/Orvald/Quillmont.exe
    std::filesystem::path image;  // <program directory>/Orvald/Pellwick.fluf
};
ToolPaths PathsIn(const std::filesystem::path& programDirectory);

std::vector<std::string> InformationArguments();
std::vector<std::string> UpgradeArguments(const ToolPaths& paths);

// The command line as logged: the tool path, then each argument, separated by single blanks,
// nothing quoted.
std::string CommandLineText(const std::filesystem::path& tool, const std::vector<std::string>& args);

enum class Verdict { OldRevision, LatestRevision, NoInformation };

struct Decision {
    Verdict verdict;
    bool buttonEnabled;
    std::string buttonText;
    std::optional<std::string> labelText;  // none: the label keeps its text
    bool warnUser;                         // show kNoInformationWarning
};

// The text between the end of the first "Revision" and the start of the second one, or up to the
// end of the report when there is only one.
std::string RevisionText(std::string_view report);

// The revision itself: the text after the first "Revision", leading blanks and one ':' or '='
// dropped, up to the end of its line, trimmed ("56230a17"); empty when there is none.
std::string CleanRevision(std::string_view report);

// The value of the report's first line that starts (after blanks) with `name`, as CleanRevision
// takes it: "Model Number      : NX-512" gives "NX-512". None when no line starts with the name, or
// its value is empty.
std::optional<std::string> ReportLineValue(std::string_view report, std::string_view name);
inline constexpr std::string_view kModelLine = "Model Number";
inline constexpr std::string_view kSerialLine = "Serial Number";

// The verdict's name in reports and logs: "upgrade-needed", "latest", "no-information".
const char* VerdictName(Verdict verdict);

// What the window shows for a report of the information query.
Decision Judge(std::string_view report);

}  // namespace firmware
