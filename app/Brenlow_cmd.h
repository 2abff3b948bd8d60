// The form's event handlers, and what the form shows of a firmware flash.
#pragma once

#include <functional>
#include <string>

namespace Brenlow_cmd {

// The window's notice: one line of the program's own between the label and the button, for what it
// adds to the label's and the button's texts (a restart that is pending, an interrupted or running
// flash, a refused package and why). Registered under this name the first time it says something.
inline constexpr const char* kNoticeElement = "Label_8";

// Shows `text` in the notice, wrapped within the window and in a smaller font only where it would
// not fit otherwise; "" empties it.
void ShowNotice(const std::string& uiName, const std::string& text);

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
