// Capturing a large report: the process runner (capture, decoding, line ends) against a raw pipe
// read of the same bytes from the same command, alternately in one run; medians are reported.
//
//   capture_bench <repetitions> <megabytes>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// yes never ends by itself; head stops it at the exact byte count, which main relies on when it
// compares sizes.
std::vector<std::string> Command(long long bytes) {
    return {"-c", "yes '  Firmware Revision : 56230a17' | head -c " + std::to_string(bytes)};
}

// The floor: spawn, read the pipe into memory with large reads, reap.
size_t RawRead(long long bytes) {
    int fds[2];
    // The 0 returned here fails main's size check, so a missing pipe ends the benchmark instead of
    // counting as a fast run.
    if (pipe(fds) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = Command(bytes);
    std::vector<char*> argv = {const_cast<char*>("/bin/sh")};
    // argv points into the strings of args, which therefore must stay alive and unchanged until
    // the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before the reading starts, or read would never
    // report the end of the output.
    close(fds[1]);
    std::string out;
    // The spare 64 KiB keep the last read's length above zero, so its 0 means the end of the
    // output and not a full buffer.
    out.resize(static_cast<size_t>(bytes) + (1 << 16));
    size_t size = 0;
    for (ssize_t n; (n = read(fds[0], out.data() + size, out.size() - size)) > 0;) size += static_cast<size_t>(n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return size;
}

// Takes a copy to sort, so the caller's order stays; an even count gives the upper of the two
// middle values.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 15;
    long long bytes = (argc > 2 ? std::atoll(argv[2]) : 64) << 20;
    std::vector<double> runner, raw;
    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        platform::ProcessResult result = platform::RunCapture("/bin/sh", Command(bytes));
        auto t1 = Clock::now();
        size_t rawSize = RawRead(bytes);
        auto t2 = Clock::now();
        if (result.output.size() != static_cast<size_t>(bytes) || rawSize != static_cast<size_t>(bytes)) {
            std::fprintf(stderr, "size mismatch: %zu / %zu\n", result.output.size(), rawSize);
            return 1;
        }
        runner.push_back(std::chrono::duration<double>(t1 - t0).count());
        raw.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    double mb = static_cast<double>(bytes) / (1 << 20);
    // Rates are MiB per second: 64 MiB in a median 0.032 s is 2000, and 0.016 s for the raw read
    // is 4000, a ratio of 0.50. A ratio below 1 means the runner is slower.
    double r = mb / Median(runner), w = mb / Median(raw);
    std::printf("capture of %.0f MiB, median of %d: runner %.0f MiB/s, raw pipe read %.0f MiB/s, ratio %.2f\n", mb,
                reps, r, w, r / w);
    return 0;
}
