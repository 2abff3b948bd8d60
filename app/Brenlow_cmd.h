// The form's event handlers, and what the form shows of a firmware flash.
#pragma once

#include <functional>
#include <string>

namespace Brenlow_cmd {

// The upgrade button: has the flash keeper check once more and run the firmware upgrade of disk 0,
// follows it, and when it has completed tells the user and restarts the computer.
void Button_4_onCommand(const std::string& uiName, const std::string& widgetName);

// Shows a flash that runs now (one this window did not start) in the status line until it ends,
// then how it ended; `then` runs afterwards, on the window's thread.
void FollowRunningFlash(const std::string& uiName, std::function<void()> then = {});

// Sets the button and the label from a report of the information query, as the start-up check
// does (with its warning box for no information), and adds what the record of the last flash
// tells: a completed flash that awaits its restart keeps the button disabled, an interrupted one is
// told.
void ShowCheck(const std::string& uiName, const std::string& report, bool judged);

}  // namespace Brenlow_cmd
