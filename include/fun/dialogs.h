/// @file
/// Message, question and text-input boxes, and window centring.
#pragma once

#include <optional>
#include <string>

#include "fun/value.h"

namespace Fun {

/// Dialogs: modal, owned by the toolkit's main window.
void MessageBox(const Value& text);
/// A modal box titled `title` that asks for a text with the prompt `text`; the text entered, or no
/// value when the user cancels or closes it.
std::optional<std::string> InputBox(const Value& title, const Value& text);
/// A modal question box with Yes and No; true when the user answers Yes.
bool AskBox(const Value& title, const Value& text);

/// Gives popupDlg the size dw x dh (0: its current size) and centres it on the form's registered
/// "root" window, or on the primary screen when the form has none. dw and dh are the form's pixels,
/// drawn at the display's scale (fun/display_scale.h).
void CenterDlg(const std::string& uiName, const Value& popupDlg, double dw = 0, double dh = 0);
/// "%dx%d+%d+%d" with each value truncated toward zero; a negative offset reads "+-50".
std::string GeometryString(double width, double height, double x, double y);
/// The geometry that centres a dw x dh window over the area sw x sh at sx, sy.
std::string CenteredGeometry(double dw, double dh, double sw, double sh, double sx, double sy);

}  // namespace Fun
