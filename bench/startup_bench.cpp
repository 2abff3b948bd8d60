// Start-up: time from exec to the main window being mapped and, for the programs, their start-up
// check done (the "result=" line of the check on their standard output), and peak memory at that
// moment, for the program against a plain wish script that builds the same three widgets (and,
// when given, against a second build of the program). All run alternately in one session on the
// same X display; medians are reported.
//
//   startup_bench <repetitions> <program> <wish script> [<other build of the program>]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kTitle = "Upgrade FW Info Tools";

long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

struct Sample {
    double ms;
    long kib;
};

// Whether the output so far holds the end of the start-up check: its report ("result=") or the
// refusal of the package (then no tool ran).
bool CheckDone(const std::string& output) {
    return output.rfind("result=", 0) == 0 || output.find("\nresult=") != std::string::npos ||
           output.find("note=the firmware package was refused") != std::string::npos;
}

// Starts argv, waits for a window titled kTitle to be mapped (and, with `check`, for the start-up
// check to be done), measures, kills it.
Sample Measure(Display* display, const std::vector<std::string>& args, bool check) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    if (check && pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (check) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (check) close(out[1]);
    Sample sample{-1, -1};
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify) continue;
        char* name = nullptr;
        if (XFetchName(display, event.xmap.window, &name) && name) {
            bool ours = std::strcmp(name, kTitle) == 0;
            XFree(name);
            if (ours) break;
        }
    }
    if (check) {
        std::string output;
        char buffer[4096];
        while (!CheckDone(output)) {
            pollfd ready{out[0], POLLIN, 0};
            if (poll(&ready, 1, 30000) <= 0) break;
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        if (!CheckDone(output)) std::fprintf(stderr, "the start-up check did not end: %s\n", output.c_str());
        close(out[0]);
    }
    sample.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sample.kib = PeakKiB(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XSync(display, True);
    return sample;
}

template <class T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <repetitions> <program> <wish script> [<other build>]\n", argv[0]);
        return 2;
    }
    int reps = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::vector<double> ours, wish, other;
    std::vector<long> oursMem, wishMem, otherMem;
    std::vector<std::string> program = {argv[2]}, script = {"/usr/bin/wish", argv[3]};
    std::vector<std::string> otherBuild = argc == 5 ? std::vector<std::string>{argv[4]} : std::vector<std::string>{};
    Measure(display, program, true);  // warm the file cache for each
    Measure(display, script, false);
    if (!otherBuild.empty()) Measure(display, otherBuild, true);
    for (int i = 0; i < reps; ++i) {
        Sample a = Measure(display, program, true), b = Measure(display, script, false);
        ours.push_back(a.ms);
        wish.push_back(b.ms);
        oursMem.push_back(a.kib);
        wishMem.push_back(b.kib);
        if (!otherBuild.empty()) {
            Sample c = Measure(display, otherBuild, true);
            other.push_back(c.ms);
            otherMem.push_back(c.kib);
        }
    }
    double mo = Median(ours), mw = Median(wish);
    long ko = Median(oursMem), kw = Median(wishMem);
    std::printf("start-up to window mapped and check done, median of %d: program %.1f ms, wish (mapped) %.1f ms, "
                "ratio %.2f\n",
                reps, mo, mw, mo / mw);
    std::printf("peak memory (VmHWM), median: program %ld KiB, wish %ld KiB, ratio %.2f\n", ko, kw,
                static_cast<double>(ko) / static_cast<double>(kw));
    if (!otherBuild.empty()) {
        double mb = Median(other);
        long kb = Median(otherMem);
        std::printf("the other build: %.1f ms (program / other %.2f), %ld KiB (program / other %.2f)\n", mb, mo / mb,
                    kb, static_cast<double>(ko) / static_cast<double>(kb));
    }
    XCloseDisplay(display);
    return 0;
}
