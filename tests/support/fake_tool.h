// A program directory of the test's own with a fake firmware tool in Orvald/: a shell script that
// logs each call (its arguments, one call per line) and answers with texts the test chose, in a
// package signed with the build's own key.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class FakeToolDirectory {
public:
    explicit FakeToolDirectory(const std::string& name = "app dir");
    ~FakeToolDirectory();

    // The tool prints `report` for -info after sleeping `infoSeconds`, and for -upgrade prints
    // `upgradeOutput` after sleeping `upgradeSeconds`.
    void writeTool(const std::string& report, const std::string& upgradeOutput = "Upgrade completed\n",
                   double upgradeSeconds = 0, double infoSeconds = 0);
    void removeTool();
    // Writes and signs the package's manifest for what Orvald/ holds now, with the build's key, as a
    // publisher does (writeTool does it too).
    void sign() const;
    // From the next writeTool on, the tool leaves a process running that holds its output open
    // (ended with the directory).
    bool leaveProcessBehind = false;

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path toolPath() const { return directory_ / "Orvald" / "Quillmont.exe"; }
    // Each call's arguments, one line per call.
    std::vector<std::string> calls() const;
    std::filesystem::path restartLog() const { return root_ / "restart.log"; }
    std::vector<std::string> restartRequests() const;

private:
    std::filesystem::path root_;
    std::filesystem::path directory_;
};

}  // namespace testsupport
