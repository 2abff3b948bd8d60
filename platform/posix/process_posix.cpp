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
#include <functional>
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
    // A session of its own; SIGPIPE and SIGHUP stay as this process has them when it ignores them.
    void ownSession() {
        sigset_t reset;
        sigfillset(&reset);
        sigdelset(&reset, SIGPIPE);
        sigdelset(&reset, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        flags |= POSIX_SPAWN_SETSID;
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

// Starts `program` held: the child is made and waits, before its exec, until `admit` (called in
// this process with its id) returns. True: it runs; false: it ends without having run. Only what
// may be called between fork and exec in a process with threads is called in the child. 0, or the
// error that kept the program from running (ECANCELED: not admitted).
int StartHeld(pid_t* started, const std::string& program, const std::vector<std::string>& args, int output,
              int error, bool ownGroup, bool ownSession, const std::function<bool(long long)>& admit) {
    int gate[2];
    int failure[2];
    if (pipe2(gate, O_CLOEXEC) != 0) return errno;
    if (pipe2(failure, O_CLOEXEC) != 0) {
        const int why = errno;
        close(gate[0]);
        close(gate[1]);
        return why;
    }
    std::vector<char*> argv = ArgVector(program, args);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only this process's starter holds the gate's write end: should it die, the read ends.
        close(gate[1]);
        close(failure[0]);
        if (ownSession) {
            setsid();
        } else if (ownGroup) {
            setpgid(0, 0);
        }
        // No blocked signals and default handlers, as a spawned child has them; a session of its
        // own keeps SIGPIPE and SIGHUP as this process has them.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP || (ownSession && (sig == SIGPIPE || sig == SIGHUP)))
                continue;
            sigaction(sig, &standard, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
            (error >= 0 && dup2(error, STDERR_FILENO) < 0)) {
            _exit(127);
        }
        char go = 0;
        ssize_t n;
        while ((n = read(gate[0], &go, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) _exit(127);  // not admitted, or its starter has gone: never run
        execve(argv[0], argv.data(), environ);
        const int why = errno;
        ssize_t told = write(failure[1], &why, sizeof why);
        (void)told;
        _exit(127);
    }
    const int forkError = errno;
    close(gate[0]);
    close(failure[1]);
    if (pid < 0) {
        close(gate[1]);
        close(failure[0]);
        return forkError;
    }
    *started = pid;
    bool admitted = false;
    try {
        admitted = admit(static_cast<long long>(pid));
    } catch (...) {
        admitted = false;
    }
    if (admitted) {
        while (write(gate[1], "1", 1) < 0 && errno == EINTR) {
        }
    }
    close(gate[1]);
    int why = 0;
    ssize_t n;
    while ((n = read(failure[0], &why, sizeof why)) < 0 && errno == EINTR) {
    }
    close(failure[0]);
    if (admitted && n == 0) return 0;  // the exec closed the pipe: it runs
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return admitted ? (n == static_cast<ssize_t>(sizeof why) ? why : ECHILD) : ECANCELED;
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
    Child(pid_t pid, int output, int error, bool ownGroup)
        : pid_(pid), output_(output), error_(error), ownGroup_(ownGroup) {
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
        closeError();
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
    std::optional<size_t> read(char* buffer, size_t size, const std::optional<Clock::time_point>& deadline,
                               int tickMs = -1) {
        pollfd fds[3] = {{output_, POLLIN, 0}, {exitFd_, POLLIN, 0}, {error_, POLLIN, 0}};
        int timeout = PollTimeout(deadline);
        if (exitFd_ < 0 && (timeout < 0 || timeout > kExitTickMs)) timeout = kExitTickMs;
        if (tickMs >= 0 && (timeout < 0 || timeout > tickMs)) timeout = tickMs;
        int ready = poll(fds, 3, timeout);
        // Without an exit descriptor the exit is looked for on every round.
        mayHaveExited_ = exitFd_ < 0 || ready <= 0 || fds[1].revents != 0;
        if (ready > 0 && fds[2].revents != 0) drainError(false);
        if (ready > 0 && fds[0].revents != 0) {
            ssize_t n = ::read(output_, buffer, size);
            if (n >= 0) return static_cast<size_t>(n);
        }
        return std::nullopt;
    }

    // Hands what waits on the standard error pipe to `onError`; `all`: everything that is waiting
    // (the program has exited), else one piece.
    void drainError(bool all) {
        if (error_ < 0) return;
        char piece[4096];
        do {
            ssize_t n = ::read(error_, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) closeError();
            if (n <= 0) return;
            if (onError) onError(std::string_view(piece, static_cast<size_t>(n)));
        } while (all);
    }
    std::function<void(std::string_view)> onError;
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

    // Waits for the exit once the output has ended, taking standard error meanwhile; false when the
    // deadline passed first or `stop` asked to stop.
    bool waitForExit(const std::optional<Clock::time_point>& deadline, const std::function<bool()>& stop = {}) {
        while (!exited()) {
            if (stop && stop()) return false;
            int timeout = PollTimeout(deadline);
            if (deadline && timeout == 0) return false;
            if (stop && (timeout < 0 || timeout > 100)) timeout = 100;
            if (exitFd_ >= 0 || error_ >= 0) {
                if (exitFd_ < 0 && (timeout < 0 || timeout > kExitTickMs)) timeout = kExitTickMs;
                pollfd fds[2] = {{exitFd_, POLLIN, 0}, {error_, POLLIN, 0}};
                if (poll(fds, 2, timeout) > 0 && fds[1].revents != 0) drainError(false);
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
    void closeError() {
        if (error_ >= 0) close(error_);
        error_ = -1;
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
    int error_;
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
    // Standard error through a pipe of its own when the caller takes it (non-blocking: it is read
    // whenever something waits there, never waited on).
    int errors[2] = {-1, -1};
    if (options.onError && pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (errors[1] >= 0) fcntl(errors[1], F_SETFL, fcntl(errors[1], F_GETFL) & ~O_NONBLOCK);
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (errors[1] >= 0) posix_spawn_file_actions_adddup2(&setup.actions, errors[1], STDERR_FILENO);
    // A run with a time limit (or one that may be stopped) has a process group of its own, so that
    // a cut-off run takes its children with it.
    if (limited || options.stopRequested) {
        setup.ownProcessGroup();
    } else if (options.ownSession) {
        setup.ownSession();
    }
    pid_t pid = 0;
    const bool ownGroup = limited || static_cast<bool>(options.stopRequested);
    int spawnError = options.onStarted ? StartHeld(&pid, program.string(), args, fds[1], errors[1], ownGroup,
                                                   !ownGroup && options.ownSession, options.onStarted)
                                       : setup.spawn(&pid, program.string(), args, false);
    close(fds[1]);
    if (errors[1] >= 0) close(errors[1]);
    if (spawnError != 0) {
        close(fds[0]);
        if (errors[0] >= 0) close(errors[0]);
        result.startError = spawnError == ECANCELED ? std::string("it was held back before it ran")
                                                    : std::string(std::strerror(spawnError));
        return result;
    }
    result.started = true;
    Child child(pid, fds[0], errors[0], limited || static_cast<bool>(options.stopRequested));
    child.onError = options.onError;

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
        if (options.stopRequested && options.stopRequested()) {
            result.stopped = true;
            break;
        }
        std::optional<size_t> n =
            child.read(buffer.get() + kept, kPiece - kept, deadline, options.stopRequested ? 100 : -1);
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
            child.drainError(true);
            break;
        }
    }
    if (outputEnded && !child.waitForExit(deadline, options.stopRequested)) {
        if (options.stopRequested && options.stopRequested()) {
            result.stopped = true;
        } else {
            result.timedOut = true;
        }
    }
    if (outputEnded) child.drainError(true);
    if (result.timedOut || result.stopped) child.kill();  // before the pipe closes, so that it dies of the kill alone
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

struct DetachedProcess::State {
    pid_t pid = 0;
    int output = -1;
    bool ended = false;
};

DetachedProcess::DetachedProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DetachedProcess> DetachedProcess::Start(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        std::string* error, const std::string& shownAs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    setup.flags |= POSIX_SPAWN_SETSID;
    // The program knows that it was started this way (see kDetachedMark).
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kDetachedMark, std::strlen(kDetachedMark)) != 0 ||
            (*entry)[std::strlen(kDetachedMark)] != '=') {
            environment.push_back(*entry);
        }
    }
    std::string mark = std::string(kDetachedMark) + "=1";
    environment.push_back(mark.data());
    environment.push_back(nullptr);
    const std::string name = program.string();
    std::vector<char*> argv = ArgVector(shownAs.empty() ? name : shownAs, args);
    posix_spawnattr_setflags(&setup.attributes, static_cast<short>(setup.flags));
    pid_t pid = 0;
    int failed = posix_spawn(&pid, name.c_str(), &setup.actions, &setup.attributes, argv.data(), environment.data());
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        if (error) *error = program.string() + ": " + std::strerror(failed);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->pid = pid;
    state->output = fds[0];
    return std::unique_ptr<DetachedProcess>(new DetachedProcess(std::move(state)));
}

DetachedProcess::~DetachedProcess() {
    if (state_->output >= 0) close(state_->output);
    const pid_t pid = state_->pid;
    if (state_->ended) {
        // Its output has ended: it is ending now.
        WaitBlocking(pid);
    } else {
        // Nobody waits for it here, but it must not linger as a zombie once it ends.
        std::thread([pid] { WaitBlocking(pid); }).detach();
    }
}

std::string DetachedProcess::read() {
    char buffer[1 << 16];
    for (;;) {
        if (state_->ended) return {};
        ssize_t n = ::read(state_->output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            state_->ended = true;
            return {};
        }
        return std::string(buffer, static_cast<size_t>(n));
    }
}

}  // namespace platform
