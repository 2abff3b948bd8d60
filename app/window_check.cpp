#include "app/window_check.h"

#include <memory>
#include <mutex>
#include <utility>

#include "app/flash.h"
#include "app/program.h"
#include "platform/screen.h"

namespace app {

namespace {

struct Begun {
    firmware::ToolPaths paths;
    std::future<std::optional<WindowCheck>> result;
};

std::mutex g_mutex;
std::optional<Begun> g_begun;

}  // namespace

platform::RunOptions WindowCheckRunOptions() {
    platform::RunOptions options;
    options.timeLimit = firmware::kInformationTimeLimit;
    options.keepAtMost = firmware::kReportKept;
    return options;
}

WindowCheck RunWindowCheck(const firmware::ToolPaths& paths) {
    WindowCheck check;
    // A check that holds the lock (BrenlowCli's) is waited for; a flash is followed instead.
    LockWait wait = TakeLockAfterChecks();
    if (wait.outcome == LockWait::Outcome::FlashRunning) {
        check.flashRunning = true;
        return check;
    }
    if (wait.outcome == LockWait::Outcome::Held) {
        // Held far longer than any check takes, and no flash recorded: whatever holds it, the disk
        // is not asked meanwhile.
        check.lockHeld = true;
        return check;
    }
    if (wait.outcome == LockWait::Outcome::Unusable) {
        // No flash can start either: the keeper needs the same lock.
        LogLine("note=the firmware upgrade lock cannot be used (" + wait.reason + "); the check runs without it");
    }
    // Only a checked copy of the tool runs.
    CheckedPackage checked = CheckPackage(paths, PackageUse::Check);
    if (!checked.verified) {
        check.refusal = checked.message();
        return check;
    }
    check.run = platform::RunCapture(checked.run.tool, firmware::InformationArguments(), WindowCheckRunOptions());
    return check;
}

StartupCheck::StartupCheck(firmware::ToolPaths paths) {
    std::promise<std::optional<WindowCheck>> promise;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        g_begun = Begun{paths, promise.get_future()};
    }
    thread_ = std::thread([paths = std::move(paths), promise = std::move(promise)]() mutable {
        try {
            // A program that cannot open its window asks nothing: the window's start fails on its own.
            if (!platform::DisplayAvailable()) {
                promise.set_value(std::nullopt);
                return;
            }
            promise.set_value(RunWindowCheck(paths));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
}

StartupCheck::~StartupCheck() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(g_mutex);
    g_begun.reset();
}

std::future<std::optional<WindowCheck>> TakeStartupCheck(const firmware::ToolPaths& paths) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!g_begun || g_begun->paths.tool != paths.tool || g_begun->paths.image != paths.image) return {};
    std::future<std::optional<WindowCheck>> result = std::move(g_begun->result);
    g_begun.reset();
    return result;
}

}  // namespace app
