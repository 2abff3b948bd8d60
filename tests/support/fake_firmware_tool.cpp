// A fake firmware tool for the Windows scenarios: it logs each call's arguments to calls.log beside
// it and answers -info with report.txt and -upgrade with upgrade.txt (both beside it, copied as
// they are, so a test chooses the bytes and the line ends). "Beside it" is the folder that home.txt
// beside it names, when there is one. Files beside it change how it behaves:
//   info-delay.txt, upgrade-delay.txt   seconds to wait before answering
//   upgrade-progress.txt                a count of steps: the upgrade's wait is cut into that many,
//                                       each followed by "Writing firmware ... <n>%"
//   upgrade-flood.txt                   a count of bytes of "y\n" written before upgrade.txt
//   upgrade-stderr.txt                  written to standard error before upgrade.txt
//   leave-behind                        after answering, start a copy of itself that holds the
//                                       output open for ten minutes, and exit
//   record-what-ran                     after the wait, copy the program file it runs as to
//                                       ran-info.bin / ran-upgrade.bin, and the image it is handed
//                                       to received.bin (a test compares them with the shipped ones)
// Each call that runs to its end appends its mode to finished.log beside it, so that a test sees
// that the tool was not cut short. Each write to standard output that fails (its reader has gone)
// appends a line to write-failures.log beside it.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double Number(const fs::path& file) {
    std::string text = ReadFile(file);
    return text.empty() ? 0 : std::stod(text);
}

void LeaveACopyBehind() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --linger";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
#endif
}

// The program file this process runs as.
fs::path ThisProgram(const char* argv0) {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return fs::path(std::wstring(self, length));
#endif
    return fs::absolute(fs::path(argv0));
}

// Writes to standard output at once; a failure is noted in write-failures.log and the tool goes on.
void Write(const fs::path& here, const std::string& bytes) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) {
        std::ofstream(here / "write-failures.log", std::ios::app) << bytes.size() << " bytes\n";
        std::clearerr(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The report's bytes go out as they are: no second CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--linger") {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    // The test's folder: the one home.txt beside the tool names (the programs run a checked copy of
    // the tool, with home.txt, from a folder of their own), else the tool's own.
    fs::path here = fs::absolute(fs::path(argv[0])).parent_path();
    if (std::string home = ReadFile(here / "home.txt"); !home.empty()) {
        here = fs::path(std::u8string(home.begin(), home.end()));  // UTF-8, as the test wrote it
    }
    {
        std::ofstream calls(here / "calls.log", std::ios::app);
        for (int i = 1; i < argc; ++i) calls << (i > 1 ? " " : "") << argv[i];
        calls << "\n";
    }
    if (mode != "-info" && mode != "-upgrade") return 1;
    const std::string name = mode.substr(1);
    const double delay = Number(here / (name + "-delay.txt"));
    const int steps = mode == "-upgrade" ? static_cast<int>(Number(here / "upgrade-progress.txt")) : 0;
    if (steps > 0) {
        for (int step = 1; step <= steps; ++step) {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay / steps));
            // A reader that has gone makes the write fail; the tool goes on.
            Write(here, "Writing firmware ... " + std::to_string(step * 100 / steps) + "%\n");
        }
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    }
    if (fs::exists(here / "record-what-ran")) {
        std::error_code ec;
        fs::copy_file(ThisProgram(argv[0]), here / ("ran-" + name + ".bin"), fs::copy_options::overwrite_existing, ec);
        if (mode == "-upgrade" && argc > 5) {
            fs::copy_file(fs::path(argv[5]), here / "received.bin", fs::copy_options::overwrite_existing, ec);
        }
    }
    if (mode == "-upgrade") {
        static char ys[1 << 16];
        for (size_t i = 0; i < sizeof ys; i += 2) ys[i] = 'y', ys[i + 1] = '\n';
        for (double left = Number(here / "upgrade-flood.txt"); left > 0; left -= sizeof ys) {
            std::fwrite(ys, 1, left < sizeof ys ? static_cast<size_t>(left) : sizeof ys, stdout);
        }
    }
    if (mode == "-upgrade") {
        const std::string errors = ReadFile(here / "upgrade-stderr.txt");
        std::fwrite(errors.data(), 1, errors.size(), stderr);
        std::fflush(stderr);
    }
    std::string text = ReadFile(here / (name == "info" ? "report.txt" : "upgrade.txt"));
    Write(here, text);
    if (fs::exists(here / "leave-behind")) LeaveACopyBehind();
    std::ofstream(here / "finished.log", std::ios::app) << mode << "\n";
    return 0;
}
