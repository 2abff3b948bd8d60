// Tool runs of the window program: one at a time, with the window repainting but taking no input.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tk/obj.h"

namespace app {

// Runs a tool to its end while `window` keeps repainting but no user input reaches the program and
// the window cannot be closed. One tool run at a time: while one runs (the start-up check
// included), another is refused and gives nothing. Logs a line when the output had to be cut.
std::optional<platform::ProcessResult> RunToolKeepingWindowAlive(const tk::Obj& window,
                                                                 const std::filesystem::path& tool,
                                                                 const std::vector<std::string>& args,
                                                                 const platform::RunOptions& options);

// Whether a tool run is in progress now.
bool ToolRunInProgress() noexcept;

}  // namespace app
