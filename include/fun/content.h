/// @file
/// Content access by element name: any widget option, images on labels and buttons, the selection of
/// combo boxes and list boxes, and the collection of a form's input into G_UIInputDataArray.
///
/// Element names choose the behaviour, case-sensitively: SetImage and GetImage act on names that start
/// with "Label_" or "Button_", the selection functions on names that start with "ComboBox_" (a themed
/// combo box) or "ListBox_" (a list box); GetInputDataArray collects names that contain "Text_" or
/// "Entry_", and variables whose names contain "Group_". Other names do nothing, or give "" or -1.
#pragma once

#include <string>
#include <vector>

#include "fun/file_path.h"
#include "fun/registry.h"
#include "fun/value.h"

namespace Fun {

/// Sets the widget option `AttribName` (without its dash; a short synonym such as "bg" counts) when
/// the widget has an option of exactly that name, and ignores any other name. Does nothing for a form
/// that was never registered; an element missing from a registered form, or no widget, fails with
/// Fun::Error; a value the toolkit refuses fails with tk::Error.
void SetTKAttrib(const std::string& uiName, const std::string& elementName, const std::string& AttribName,
                 const Value& attribValue);
/// The option's current value as a text, as the toolkit reports it; no value for a form that was never
/// registered. A missing element fails as in SetTKAttrib; an option the widget does not have (also a
/// mere abbreviation of one) fails with tk::Error.
Value GetTKAttrib(const std::string& uiName, const std::string& elementName, const std::string& AttribName);

/// Shows the image file on a registered label or button, stretched to the control's current size
/// (winfo width x height; 1x1 before it is laid out) with the Lanczos3 kernel. The control's "image"
/// user-data entry holds the path (datatype) and the photo image (datavalue); it is made by the first
/// SetImage and reused by later ones, which release the earlier photo. The path is written only once
/// the new picture is shown: a file that cannot be read fails with Fun::Error naming it, and changes
/// nothing. The path is taken as every file helper takes it (Fun::FilePath); no path fails the same way.
void SetImage(const std::string& uiName, const std::string& elementName, const FilePath& imagePath);
/// The path given to the last successful SetImage on the control, or "".
std::string GetImage(const std::string& uiName, const std::string& elementName);

/// ComboBox_: makes item `index` the combo box's value. ListBox_: adds item `index` to the list box's
/// selection (earlier selected items stay selected). Other names, or an unregistered element: nothing.
void SetSelectIndex(const std::string& uiName, const std::string& elementName, int index);
/// ComboBox_: the position of its value in its list (-1 when not in it). ListBox_: the lowest selected
/// position, or -1. Other names, or an unregistered element: -1.
int GetSelectIndex(const std::string& uiName, const std::string& elementName);

/// Empties G_UIInputDataArray and fills it from the form: every registered element in order, with the
/// text widget's whole content (trailing newline included) for names containing "Text_", the variable's
/// value for names containing "Entry_" and an empty list for the others; then each variable whose name
/// contains "Group_" with its value. Returns the process-wide table itself: the next call empties it.
/// An "Entry_" element without a variable fails with Fun::Error after what came before it was collected.
Table<std::vector<Value>>& GetInputDataArray(const std::string& uiName);

}  // namespace Fun
