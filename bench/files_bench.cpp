// The resource walk against find, and the style reader's speed.
//
//   files_bench <repetitions>
//
// Walk: a generated tree of about 100,000 entries (1,110 directories three levels deep, 99 files in
// each directory of the last level) is walked with no filter and with the filter "png", alternately
// with `find <tree>` writing its list to /dev/null (the file system's own listing with the process
// start included: a fair floor for "list everything"). Medians and the ratio to find are printed.
// Memory: the peak resident size of a process that walks the tree once and keeps the list (this
// program started again as `files_bench --walk <tree>`), of the same process when it does not walk
// (`--idle`: what the program costs before it walks), and of find (through GNU time).
// Style: a 10,000-line style file (configure lines, one in ten with a font, style.map lines, blank
// lines) read whole with ReadStyleFile; lines per second, with and without the fonts' creation.
// Needs an X display for the toolkit (bench/run gives it a virtual one).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fun/fun.h"
#include "fun/style_line.h"
#include "runtime/text_rules.h"
#include "fun/tk/interp.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

size_t MakeTree(const std::string& root) {
    const char* extensions[] = {".png", ".txt", ".dat"};
    size_t entries = 0;
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            for (int c = 0; c < 10; ++c) {
                std::string dir = root + "/d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(c);
                std::filesystem::create_directories(dir);
                for (int f = 0; f < 99; ++f) {
                    std::string file = dir + "/file" + std::to_string(f) + extensions[f % 3];
                    int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                    if (fd >= 0) close(fd);
                    ++entries;
                }
            }
        }
    }
    return entries + 10 + 100 + 1000;
}

// The peak resident size of this process so far, in KiB.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Runs a program with its output to /dev/null; gives its time and what it printed last (a number).
std::pair<double, long> RunOnce(std::vector<std::string> words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (std::filesystem::temp_directory_path() / ("files-bench-" + std::to_string(getpid()))).string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {-1, -1};
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = Seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    long last = -1;
    std::ifstream printed(output);
    for (std::string line; std::getline(printed, line);) last = std::atol(line.c_str());
    std::filesystem::remove(output);
    return {elapsed, last};
}

double FindOnce(const std::string& root) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string rootArg = root;
    char* argv[] = {const_cast<char*>("find"), rootArg.data(), nullptr};
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = Seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    return elapsed;
}

// find's peak resident size in KiB, as GNU time reports it (a process of its own that forks find, so
// that nothing of this program's size is counted).
long FindPeakKiB(const std::string& root) {
    const std::string report = (std::filesystem::temp_directory_path() / ("find-peak-" + std::to_string(getpid()))).string();
    RunOnce({"/usr/bin/time", "-f", "%M", "-o", report, "find", root});
    long peak = -1;
    std::ifstream(report) >> peak;
    std::filesystem::remove(report);
    return peak;
}

std::string StyleText(int lines) {
    std::string text = "style = Style()\n";
    for (int i = 1; i < lines; ++i) {
        switch (i % 10) {
            case 0:
                text += "style.configure(\".TStyle" + std::to_string(i) +
                        "\",background=\"#efefef\",font=(\"DejaVu Sans\"," + std::to_string(8 + i % 7) + ",bold))\n";
                break;
            case 5:
                text += "style.map(\".TButton\",foreground=[(\"pressed\",\"red\")])\n";
                break;
            case 7:
                text += "\n";
                break;
            default:
                text += "style.configure(\".TStyle" + std::to_string(i) +
                        "\",background=\"#efefef\",foreground=\"#123456\",relief=\"flat\",padding=\"4\")\n";
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--walk") {
        const Fun::ResourceList list = Fun::WalkAllResFiles(argv[2]);
        std::printf("%zu\n%ld\n", list.size(), PeakKiB());
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--idle") {
        std::printf("%ld\n", PeakKiB());
        return 0;
    }
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    std::string root = (std::filesystem::temp_directory_path() / "fun-walk-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return 1;

    size_t entries = MakeTree(root);
    std::vector<double> walkAll, walkPng, find;
    size_t listedAll = 0, listedPng = 0;
    FindOnce(root);  // the directory cache warm for everyone
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        listedAll = Fun::WalkAllResFiles(root).size();
        walkAll.push_back(Seconds(Clock::now() - start));
        start = Clock::now();
        listedPng = Fun::WalkAllResFiles(root, true, "png").size();
        walkPng.push_back(Seconds(Clock::now() - start));
        find.push_back(FindOnce(root));
    }
    double f = Median(find);
    std::printf("walk over %zu entries (median of %d)\n", entries, reps);
    std::printf("  find <tree> > /dev/null        %8.2f ms\n", f * 1e3);
    std::printf("  WalkAllResFiles, no filter     %8.2f ms  %.2fx find  (%zu paths)\n", Median(walkAll) * 1e3,
                Median(walkAll) / f, listedAll);
    std::printf("  WalkAllResFiles, filter png    %8.2f ms  %.2fx find  (%zu paths)\n", Median(walkPng) * 1e3,
                Median(walkPng) / f, listedPng);
    std::vector<double> walkPeak, idlePeak, findPeak;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int i = 0; i < std::min(reps, 5); ++i) {
        walkPeak.push_back(static_cast<double>(RunOnce({self, "--walk", root}).second));
        idlePeak.push_back(static_cast<double>(RunOnce({self, "--idle"}).second));
        findPeak.push_back(static_cast<double>(FindPeakKiB(root)));
    }
    const double walkKiB = Median(walkPeak), idleKiB = Median(idlePeak), findKiB = Median(findPeak);
    std::printf("  peak memory: find %.1f MiB; a program that walks and keeps the list %.1f MiB (%.2fx find),\n"
                "  of which the walk and its list %.1f MiB (%.2fx find) above the program's own %.1f MiB\n",
                findKiB / 1024, walkKiB / 1024, walkKiB / findKiB, (walkKiB - idleKiB) / 1024,
                (walkKiB - idleKiB) / findKiB, idleKiB / 1024);
    std::filesystem::remove_all(root);

    const int lines = 10000;
    std::string styleDir = (std::filesystem::temp_directory_path() / "fun-style-XXXXXX").string();
    if (mkdtemp(styleDir.data()) == nullptr) return 1;
    std::string stylePath = styleDir + "/bench.style";
    const std::string text = StyleText(lines);
    std::ofstream(stylePath, std::ios::binary) << text;
    tk::Interp interp(argv[0]);
    std::vector<double> read, parse;
    size_t styles = 0;
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        styles = Fun::ReadStyleFile(stylePath).size();
        read.push_back(Seconds(Clock::now() - start));
        start = Clock::now();
        size_t parsed = 0;
        Fun::text::ForEachLine(text, [&](std::string_view line) { parsed += Fun::ParseStyleLine(line) ? 1 : 0; });
        parse.push_back(Seconds(Clock::now() - start));
    }
    std::printf("ReadStyleFile on %d lines (%zu styles, %d fonts; median of %d)\n", lines, styles, lines / 10 - 1, reps);
    std::printf("  whole read with the fonts      %8.2f ms  %10.0f lines/s\n", Median(read) * 1e3, lines / Median(read));
    std::printf("  line rules alone               %8.2f ms  %10.0f lines/s\n", Median(parse) * 1e3,
                lines / Median(parse));
    std::filesystem::remove_all(styleDir);
    return 0;
}
