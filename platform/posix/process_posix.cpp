#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "platform/text_decode.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The argument vector for exec: the program first, then each argument as given.
std::vector<char*> ArgVector(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The child starts with no blocked signals and default handlers, whatever this process set.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    void ownProcessGroup() {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    int spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& args, bool searchPath) {
        posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
        std::vector<char*> argv = ArgVector(program, args);
        return searchPath ? posix_spawnp(pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                          : posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int flags = 0;
};

int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

int WaitBlocking(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return StatusOf(status);
}

void KillGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// Milliseconds left until the deadline, for poll(); -1 without a deadline.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Takes the output as it is.
class RawSink {
public:
    size_t feed(std::string_view piece) {
        bytes_.append(piece);
        return 0;
    }
    std::string finish(std::string_view last) {
        bytes_.append(last);
        return std::move(bytes_);
    }

private:
    std::string bytes_;
};

// Runs the program and hands its output to `sink` piece by piece as it arrives (a large report is
// decoded while the program is still writing it), then takes the result's text from the sink.
template <class Sink>
ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  std::optional<std::chrono::milliseconds> timeLimit, Sink& sink) {
    ProcessResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
#ifdef F_SETPIPE_SZ
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads for big reports; best effort
#endif
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (timeLimit) setup.ownProcessGroup();  // so that a cut-off run takes its children with it
    pid_t pid = 0;
    int spawnError = setup.spawn(&pid, program.string(), args, false);
    close(fds[1]);
    if (spawnError != 0) {
        close(fds[0]);
        return result;
    }
    result.started = true;

    std::optional<Clock::time_point> deadline;
    if (timeLimit) deadline = Clock::now() + *timeLimit;
    // One piece at a time; the bytes the sink keeps back move to the front for the next piece.
    constexpr size_t kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    size_t kept = 0;
    for (;;) {
        if (deadline) {
            pollfd pfd{fds[0], POLLIN, 0};
            int ready = poll(&pfd, 1, PollTimeout(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                result.timedOut = true;
                break;
            }
        }
        ssize_t n = read(fds[0], buffer.get() + kept, kPiece - kept);
        if (n > 0) {
            size_t filled = kept + static_cast<size_t>(n);
            kept = sink.feed(std::string_view(buffer.get(), filled));
            std::memmove(buffer.get(), buffer.get() + filled - kept, kept);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    result.output = sink.finish(std::string_view(buffer.get(), kept));

    if (deadline && !result.timedOut) {
        // The output has ended; the exit is still bound by the time limit.
        for (;;) {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                result.exitStatus = StatusOf(status);
                return result;
            }
            if (done < 0 && errno != EINTR) return result;
            if (PollTimeout(deadline) == 0) {
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (result.timedOut) KillGroup(pid);
    result.exitStatus = WaitBlocking(pid);
    return result;
}

}  // namespace

ProcessResult RunCaptureBytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::optional<std::chrono::milliseconds> timeLimit) {
    RawSink sink;
    return Run(program, args, timeLimit, sink);
}

ProcessResult RunCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> timeLimit) {
    TextDecoder decoder = SystemTextDecoder();
    return Run(program, args, timeLimit, decoder);
}

bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const std::string name = program.string();
    if (setup.spawn(&pid, name, args, name.find('/') == std::string::npos) != 0) return false;
    // Nobody waits for it, but it must not linger as a zombie once it ends.
    std::thread([pid] { WaitBlocking(pid); }).detach();
    return true;
}

}  // namespace platform
