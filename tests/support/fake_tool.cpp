/*
 * Sets up a throwaway program directory with a shell script in the firmware tool's place, and
 * passes data to and from it through files. writeTool lays down the answers and the script, then
 * signs the folder; each run of the script appends its arguments to a log, which calls() reads
 * back. The manifest describes the folder as it was at signing, so a test that alters the package
 * afterwards has to call sign() again.
 */
#include "tests/support/fake_tool.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fstream>
#include <string_view>

namespace testsupport {

namespace fs = std::filesystem;

namespace {
// A file that does not exist reads as no lines, so a log nobody has written to yet gives an empty
// list.
std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

FakeToolDirectory::FakeToolDirectory(const std::string& name) {
    static int counter = 0;
    // The process id separates test programs running at once, the counter the instances within
    // one: the second in process 4321 gets fwtest-4321-2.
    root_ = fs::temp_directory_path() / ("fwtest-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    directory_ = root_ / name;
    fs::create_directories(directory_ / "Orvald");
}

FakeToolDirectory::~FakeToolDirectory() {
    // Must come before the removal, since the process ids are stored inside the tree.
    for (const std::string& pid : Lines(directory_ / "Orvald" / "left.pid")) kill(std::stoi(pid), SIGKILL);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void FakeToolDirectory::writeTool(const std::string& report, const std::string& upgradeOutput,
                                  double upgradeSeconds, double infoSeconds) {
    fs::path orvald = directory_ / "Orvald";
    std::ofstream(orvald / "report.txt", std::ios::binary) << report;
    std::ofstream(orvald / "upgrade.txt", std::ios::binary) << upgradeOutput;
    // Written only when missing, so an image a test put there survives another writeTool.
    if (!fs::exists(orvald / "Pellwick.fluf")) std::ofstream(orvald / "Pellwick.fluf", std::ios::binary) << "image";
    std::ofstream script(toolPath(), std::ios::binary);
    // The program runs a checked copy of the tool from another folder: the tool finds the test's
    // files in the folder it was written to.
    script << "#!/bin/sh\n"
              "here='" << orvald.string() << "'\n"
              "echo \"$*\" >> \"$here/calls.log\"\n"
              "case \"$1\" in\n"
              "  -info) sleep "
           << infoSeconds
           << "; cat \"$here/report.txt\" ;;\n"
              "  -upgrade) sleep "
           << upgradeSeconds
           << "; cat \"$here/upgrade.txt\" ;;\n"
              "  *) exit 1 ;;\n"
              "esac\n"
           << (leaveProcessBehind ? "sleep 600 &\necho $! >> \"$here/left.pid\"\n" : "");
    // Closing flushes the script, so that the signature covers its full text.
    script.close();
    fs::permissions(toolPath(), fs::perms::owner_all);
    sign();
}

void FakeToolDirectory::sign() const {
    const std::string command = "BRENLOW_PACKAGE_CHECK='" PACKAGE_CHECK "' '" SIGN_PACKAGE "' '" + (directory_ / "Orvald").string() + "' --key '" PACKAGE_KEY "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the test package could not be signed: " + command);
}

void FakeToolDirectory::removeTool() { fs::remove(toolPath()); }

// Temporary copy folders are replaced by a fixed word so that tests can compare whole lines:
// "-upgrade /tmp/package-AbC123/Orvald/x" becomes "-upgrade <copies>/Orvald/x".
std::vector<std::string> FakeToolDirectory::calls() const {
    std::vector<std::string> lines = Lines(directory_ / "Orvald" / "calls.log");
    for (std::string& line : lines) {
        // An absolute path (which may hold blanks) after a blank, up to ".../package-XXXXXX/".
        const size_t folder = line.find("/package-");
        const size_t start = line.find(" /");
        if (folder == std::string::npos || start == std::string::npos || start > folder) continue;
        const size_t end = folder + std::string_view("/package-XXXXXX").size();
        if (end >= line.size() || line[end] != '/') continue;
        line.replace(start + 1, end + 1 - (start + 1), "<copies>/");
    }
    return lines;
}

std::vector<std::string> FakeToolDirectory::restartRequests() const { return Lines(restartLog()); }

}  // namespace testsupport
