// Tool runs of the window program: one at a time, with the window repainting but taking no input.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "fun/tk/obj.h"

namespace app {

// Runs `work` (which runs a tool and must not touch the toolkit) on a helper thread while `window`
// keeps repainting but no user input reaches the program and the window cannot be closed; `tick`,
// when given, runs on this thread every `tickEvery` meanwhile (a progress display). One tool run
// at a time: while one runs (the start-up check included), another is refused: false, and `work`
// does not run.
bool RunKeepingWindowAlive(const tk::Obj& window, const std::function<void()>& work,
                           const std::function<void()>& tick = {},
                           std::chrono::milliseconds tickEvery = std::chrono::milliseconds(250));

// A tool run through RunKeepingWindowAlive; nothing when refused. Logs a line when the output had
// to be cut.
std::optional<platform::ProcessResult> RunToolKeepingWindowAlive(const tk::Obj& window,
                                                                 const std::filesystem::path& tool,
                                                                 const std::vector<std::string>& args,
                                                                 const platform::RunOptions& options);

// Whether a tool run is in progress now.
bool ToolRunInProgress() noexcept;

}  // namespace app
