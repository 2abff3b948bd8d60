#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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

// Starts a program that must outlive its starter: in a session of its own (no terminal's Ctrl-C or
// hang-up reaches it), with SIGPIPE and SIGHUP ignored (a reader that has gone does not end it),
// every other signal at its default and none blocked, standard input the null device, standard
// output `output`, and the descriptors in `inherit` kept open across the exec. Returns 0 or the
// error of the exec. posix_spawn cannot leave a signal ignored that this process handles, so
// this forks; the child calls only async-signal-safe functions until the exec.
int SpawnInOwnSession(pid_t* pid, const std::string& program, const std::vector<std::string>& args, int output,
                      const std::vector<std::intptr_t>& inherit) {
    std::vector<char*> argv = ArgVector(program, args);
    std::vector<int> kept(inherit.begin(), inherit.end());
    int report[2];  // the exec's error, if any; closed by a successful exec
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    sigset_t all, previous;
    sigfillset(&all);
    // No handler of this process may run in the child between fork and exec.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            signal(sig, sig == SIGPIPE || sig == SIGHUP ? SIG_IGN : SIG_DFL);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0 && in != STDIN_FILENO) {
            dup2(in, STDIN_FILENO);
            close(in);
        }
        if (output != STDOUT_FILENO) dup2(output, STDOUT_FILENO);  // dup2 clears close-on-exec
        for (int fd : kept) fcntl(fd, F_SETFD, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    int forkError = child < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return forkError;
    }
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return error ? error : ENOEXEC;
    }
    *pid = child;
    return 0;
}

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

// A descriptor that becomes readable when the child exits, or -1 where the kernel has none (then
// the exit is looked for at least every kExitTick).
int OpenExitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}
constexpr int kExitTickMs = 20;

// A started child and the read end of its output pipe. Whatever way the run leaves (an exception
// included), the child is reaped: a child still running in its own process group (a run with a
// time limit) is killed with everything it started; any other (the upgrade, which must never be
// cut short) has its output drained and discarded until it exits.
class Child {
public:
    Child(pid_t pid, int output, bool ownGroup) : pid_(pid), output_(output), ownGroup_(ownGroup) {
        exitFd_ = OpenExitDescriptor(pid);
    }
    ~Child() {
        if (!reaped_) {
            if (ownGroup_) {
                KillGroup(pid_);
            } else {
                char sink[1 << 16];
                while (!exited()) discardOutputOrWait(sink, sizeof sink);
            }
            reap();
        }
        closeOutput();
        if (exitFd_ >= 0) close(exitFd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whether the child has exited; reaps it when it has.
    bool exited() {
        if (reaped_) return true;
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            status_ = StatusOf(status);
        } else if (done < 0 && errno != EINTR) {
            reaped_ = true;  // not ours to wait for any more
        }
        return reaped_;
    }

    // Waits until output is waiting, the output has ended, the child exits or the deadline passes.
    // Reads what is waiting into buffer; returns the count read (0 at the end of the output), or
    // nothing when no byte was read (the child exited, the deadline passed, or an interruption).
    // Afterwards mayHaveExited() tells whether the exit is worth looking for.
    std::optional<size_t> read(char* buffer, size_t size, const std::optional<Clock::time_point>& deadline) {
        pollfd fds[2] = {{output_, POLLIN, 0}, {exitFd_, POLLIN, 0}};
        int timeout = PollTimeout(deadline);
        if (exitFd_ < 0 && (timeout < 0 || timeout > kExitTickMs)) timeout = kExitTickMs;
        int ready = poll(fds, exitFd_ >= 0 ? 2 : 1, timeout);
        // Without an exit descriptor the exit is looked for on every round.
        mayHaveExited_ = exitFd_ < 0 || ready <= 0 || fds[1].revents != 0;
        if (ready > 0 && fds[0].revents != 0) {
            ssize_t n = ::read(output_, buffer, size);
            if (n >= 0) return static_cast<size_t>(n);
        }
        return std::nullopt;
    }
    bool mayHaveExited() const noexcept { return mayHaveExited_; }

    // Reads what is waiting in the pipe now, without waiting for more: the count read, 0 at the
    // end of the output, -1 when nothing is waiting (errno tells).
    ssize_t readWaiting(char* buffer, size_t size) {
        if (output_ < 0) return 0;
        if (!nonBlocking_) {
            fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
            nonBlocking_ = true;
        }
        return ::read(output_, buffer, size);
    }

    // Waits for the exit once the output has ended; false when the deadline passed first.
    bool waitForExit(const std::optional<Clock::time_point>& deadline) {
        while (!exited()) {
            int timeout = PollTimeout(deadline);
            if (deadline && timeout == 0) return false;
            if (exitFd_ >= 0) {
                pollfd pfd{exitFd_, POLLIN, 0};
                poll(&pfd, 1, timeout);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    timeout < 0 ? kExitTickMs : std::min(timeout, kExitTickMs)));
            }
        }
        return true;
    }

    void kill() { KillGroup(pid_); }
    void reap() {
        if (!reaped_) status_ = WaitBlocking(pid_);
        reaped_ = true;
    }
    void closeOutput() {
        if (output_ >= 0) close(output_);
        output_ = -1;
    }
    int status() const { return status_; }

private:
    // For the unwinding path: discards what is waiting, or waits for the exit once the output ended.
    void discardOutputOrWait(char* buffer, size_t size) {
        if (output_ < 0) {
            waitForExit(std::nullopt);
            return;
        }
        std::optional<size_t> n = read(buffer, size, std::nullopt);
        if (n && *n == 0) closeOutput();
    }

    pid_t pid_;
    int output_;
    int exitFd_ = -1;
    bool ownGroup_;
    bool reaped_ = false;
    bool mayHaveExited_ = true;
    bool nonBlocking_ = false;
    int status_ = -1;
};

// Runs the program and hands its output to `capture` piece by piece as it arrives (a large report
// is decoded while the program is still writing it).
ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const RunOptions& options, OutputCapture& capture) {
    ProcessResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
#ifdef F_SETPIPE_SZ
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // fewer, larger reads for big reports; best effort
#endif
    const bool limited = options.timeLimit.has_value();
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (limited) setup.ownProcessGroup();  // so that a cut-off run takes its children with it
    for (std::intptr_t fd : options.inherit) {
        // dup2 onto itself clears close-on-exec in the child
        posix_spawn_file_actions_adddup2(&setup.actions, static_cast<int>(fd), static_cast<int>(fd));
    }
    pid_t pid = 0;
    int spawnError = options.ownSession && !limited
                         ? SpawnInOwnSession(&pid, program.string(), args, fds[1], options.inherit)
                         : setup.spawn(&pid, program.string(), args, false);
    close(fds[1]);
    if (spawnError != 0) {
        close(fds[0]);
        result.startError = std::strerror(spawnError);
        return result;
    }
    result.started = true;
    Child child(pid, fds[0], limited);

    std::optional<Clock::time_point> deadline;
    if (limited) deadline = Clock::now() + *options.timeLimit;
    // One piece at a time; the bytes the capture keeps back move to the front for the next piece.
    constexpr size_t kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    size_t kept = 0;
    auto take = [&](size_t n) {
        size_t filled = kept + n;
        if (options.onOutput) options.onOutput(std::string_view(buffer.get() + kept, n));
        kept = capture.feed(std::string_view(buffer.get(), filled));
        std::memmove(buffer.get(), buffer.get() + filled - kept, kept);
    };
    bool outputEnded = false;
    for (;;) {
        // The deadline holds whatever the pipe does, a flood included.
        if (deadline && Clock::now() >= *deadline) {
            result.timedOut = true;
            break;
        }
        std::optional<size_t> n = child.read(buffer.get() + kept, kPiece - kept, deadline);
        if (n && *n == 0) {
            outputEnded = true;
            break;
        }
        if (n) take(*n);
        if (child.mayHaveExited() && child.exited()) {
            // The program has ended: what it wrote is in the pipe already. Read that, within the
            // grace time, and never wait for a process it left behind with the pipe open.
            const auto until = Clock::now() + kExitGrace;
            while (Clock::now() < until) {
                ssize_t waiting = child.readWaiting(buffer.get() + kept, kPiece - kept);
                if (waiting > 0) {
                    take(static_cast<size_t>(waiting));
                } else if (waiting == 0 || errno != EINTR) {
                    break;
                }
            }
            break;
        }
    }
    if (outputEnded && !child.waitForExit(deadline)) result.timedOut = true;
    if (result.timedOut) child.kill();  // before the pipe closes, so that it dies of the kill alone
    child.closeOutput();
    child.reap();
    capture.finish(std::string_view(buffer.get(), kept));
    result.exitStatus = child.status();
    TakeCapture(capture, result);
    return result;
}

}  // namespace

ProcessResult RunCaptureBytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const RunOptions& options) {
    OutputCapture capture(false, options.keepAtMost, options.watchFor);
    return Run(program, args, options, capture);
}

ProcessResult RunCapture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
    OutputCapture capture(true, options.keepAtMost, options.watchFor);
    return Run(program, args, options, capture);
}

bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const std::string name = program.string();
    if (int failed = setup.spawn(&pid, name, args, name.find('/') == std::string::npos); failed != 0) {
        if (error) *error = name + ": " + std::strerror(failed);
        return false;
    }
    // Nobody waits for it, but it must not linger as a zombie once it ends.
    std::thread([pid] { WaitBlocking(pid); }).detach();
    return true;
}

}  // namespace platform
