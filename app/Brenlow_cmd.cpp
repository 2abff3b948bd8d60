#include "app/Brenlow_cmd.h"

#include "app/firmware.h"
#include "platform/machine_lock.h"
#include "app/program.h"
#include "app/tool_run.h"
#include "runtime/Fun.h"

namespace Brenlow_cmd {

void Button_4_onCommand(const std::string& uiName, const std::string&) {
    // One flash at a time: while any tool run is in progress (the start-up check included), a press
    // that reached this handler by whatever path starts nothing.
    if (app::ToolRunInProgress()) return;
    firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    std::vector<std::string> args = firmware::UpgradeArguments(paths);
    app::LogLine(firmware::CommandLineText(paths.tool, args));
    std::unique_ptr<platform::MachineLock> lock = platform::MachineLock::TryTake(firmware::kUpgradeLockName);
    if (!lock) {
        app::LogLine("note=another firmware upgrade is running on this machine; nothing was started");
        return;
    }

    Fun::Value root = Fun::GetElement(uiName, "root");
    tk::Obj window = root.is<tk::Obj>() ? *root.getIf<tk::Obj>() : tk::Obj(".");
    // Never cut off; success is looked for in everything the tool writes, however long.
    platform::RunOptions options;
    options.watchFor = firmware::kUpgradeSucceeded;
    std::optional<platform::ProcessResult> run = app::RunToolKeepingWindowAlive(window, paths.tool, args, options);
    if (!run || !run->markerFound) return;

    Fun::MessageBox(firmware::kRestartNotice);
    app::StartRestart();
}

}  // namespace Brenlow_cmd
