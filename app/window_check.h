// The window's firmware check, the part that runs off the toolkit's thread: the machine-wide lock,
// the package's check and the tool's query. The first check can begin before the window exists,
// so that the tool answers while the toolkit starts and the window is built.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/firmware.h"
#include "platform/process.h"

namespace app {

// What the check found, for the window to show.
struct WindowCheck {
    std::optional<platform::ProcessResult> run;  // the tool's query, when it ran
    bool flashRunning = false;                   // a flash runs: the window follows it instead
    bool lockHeld = false;                       // the lock stayed held: the disk was not asked
    std::string refusal;                         // the package was refused: nothing ran
};

// How the tool's query is run: its time limit and the output kept.
platform::RunOptions WindowCheckRunOptions();

// The check for the package in the folder of `paths` (blocking; on any thread but the toolkit's).
WindowCheck RunWindowCheck(const firmware::ToolPaths& paths);

// The start-up check, begun on a thread of its own as soon as the program knows its folder. The
// first form built takes its result (TakeStartupCheck); whatever happens, the thread has ended
// when this object goes.
class StartupCheck {
public:
    explicit StartupCheck(firmware::ToolPaths paths);
    ~StartupCheck();
    StartupCheck(const StartupCheck&) = delete;
    StartupCheck& operator=(const StartupCheck&) = delete;

private:
    std::thread thread_;
};

// The start-up check's result for the tool `paths`, taken once; no future (not valid()) when none
// was begun, it was taken, or it was begun for other paths. Its value is nothing when the check did
// not run (no display could be opened then): the form checks for itself.
std::future<std::optional<WindowCheck>> TakeStartupCheck(const firmware::ToolPaths& paths);

}  // namespace app
