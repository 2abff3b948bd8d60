#include "app/Brenlow_cmd.h"

#include "app/firmware.h"
#include "app/program.h"
#include "runtime/Fun.h"

namespace Brenlow_cmd {

void Button_4_onCommand(const std::string& uiName, const std::string&) {
    firmware::ToolPaths paths = firmware::PathsIn(app::ProgramDirectory());
    std::vector<std::string> args = firmware::UpgradeArguments(paths);
    app::LogLine(firmware::CommandLineText(paths.tool, args));

    Fun::Value root = Fun::GetElement(uiName, "root");
    tk::Obj window = root.is<tk::Obj>() ? *root.getIf<tk::Obj>() : tk::Obj(".");
    platform::ProcessResult run = app::RunToolKeepingWindowAlive(window, paths.tool, args, std::nullopt);
    if (!firmware::UpgradeSucceeded(run.output)) return;

    Fun::MessageBox(firmware::kRestartNotice);
    app::StartRestart();
}

}  // namespace Brenlow_cmd
