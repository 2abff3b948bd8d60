// The form's event handlers.
#pragma once

#include <string>

namespace Brenlow_cmd {

// The upgrade button: runs the firmware upgrade of disk 0 and, when it has completed, tells the user
// and restarts the computer.
void Button_4_onCommand(const std::string& uiName, const std::string& widgetName);

}  // namespace Brenlow_cmd
