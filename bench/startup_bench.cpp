// Start-up: time from exec to the main window being mapped, and peak memory at that moment, for the
// program against a plain wish script that builds the same three widgets. Both run alternately in
// one session on the same X display; medians are reported.
//
//   startup_bench <repetitions> <program> <wish script>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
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

// Starts argv, waits for a window titled kTitle to be mapped, measures, kills it.
Sample Measure(Display* display, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <repetitions> <program> <wish script>\n", argv[0]);
        return 2;
    }
    int reps = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::vector<double> ours, wish;
    std::vector<long> oursMem, wishMem;
    std::vector<std::string> program = {argv[2]}, script = {"/usr/bin/wish", argv[3]};
    Measure(display, program);  // warm the file cache for both
    Measure(display, script);
    for (int i = 0; i < reps; ++i) {
        Sample a = Measure(display, program), b = Measure(display, script);
        ours.push_back(a.ms);
        wish.push_back(b.ms);
        oursMem.push_back(a.kib);
        wishMem.push_back(b.kib);
    }
    double mo = Median(ours), mw = Median(wish);
    long ko = Median(oursMem), kw = Median(wishMem);
    std::printf("start-up to window mapped, median of %d: program %.1f ms, wish %.1f ms, ratio %.2f\n", reps, mo,
                mw, mo / mw);
    std::printf("peak memory (VmHWM), median: program %ld KiB, wish %ld KiB, ratio %.2f\n", ko, kw,
                static_cast<double>(ko) / static_cast<double>(kw));
    XCloseDisplay(display);
    return 0;
}
