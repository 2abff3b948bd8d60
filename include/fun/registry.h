/// @file
/// The element registry: a form's elements, toolkit variables, user data and collected input by
/// form name and element name, and text access chosen by words in element names.
#pragma once

#include <tsl/ordered_map.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fun/value.h"
#include "fun/tk/obj.h"
#include "fun/tk/variable.h"

namespace Fun {

/// One entry of an element's user data.
struct UserDataEntry {
    std::string dataName;  ///< the entry's name, looked up by SetUserData and GetUserData
    std::string datatype;  ///< "int" and "float" convert on reading; any other type reads as stored
    Value datavalue;       ///< the stored value
    Value isMapToText;  ///< mirrored as the element's text when it equals 1
};

/// Texts as keys, kept in insertion order; replacing a value keeps its place.
template <class V>
using Table = tsl::ordered_map<std::string, V>;

/// form name -> element name -> element
extern Table<Table<Value>> G_UIElementArray;
/// form name -> element name -> the toolkit variable linked to it
extern Table<Table<std::shared_ptr<tk::Variable>>> G_UIElementVariableArray;
/// form name -> element name -> the element's user data, in order
extern Table<Table<std::vector<UserDataEntry>>> G_UIElementUserDataArray;
/// element name -> collected values (one table for the whole process)
extern Table<std::vector<Value>> G_UIInputDataArray;

/// Stores `element` (a widget as Fun::Widget(".path") or tk::Obj, the form as a FormRef, any value)
/// under the form `uiName` and the name `elementName`, adding the form's table when it has none and
/// replacing an element of that name. Raises no error.
void Register(const std::string& uiName, const std::string& elementName, Value element);
/// The element registered under that form and name; no value when there is none.
Value GetElement(const std::string& uiName, const std::string& elementName);

/// Makes a new toolkit variable for the element and keeps it in G_UIElementVariableArray (replacing
/// an earlier one), and returns it for the caller to link to its widget. Its kind follows the
/// lower-cased element name: "combobox_" or "group_" an integer, "checkbutton_" a boolean, else a
/// string. A truthy `defaultValue` is set in it; errors of the toolkit (tk::Error) reach the caller.
std::shared_ptr<tk::Variable> AddTKVariable(const std::string& uiName, const std::string& elementName,
                                            const Value& defaultValue = {});
/// Sets the element's toolkit variable to `value` unconverted; nothing when it has none.
/// tk::Error when the variable refuses the value (a text in an integer variable).
void SetTKVariable(const std::string& uiName, const std::string& elementName, const Value& value);
/// The value of the element's toolkit variable in its kind (text, integer, boolean); no value when
/// the element has no variable.
Value GetTKVariable(const std::string& uiName, const std::string& elementName);

/// Appends an entry to the element's user data (no check for one of the same name). Raises no error.
void AddUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName,
                 const std::string& datatype, Value datavalue, Value isMapToText);
/// Replaces the value of the element's first user-data entry named `dataName`, and shows it as the
/// element's text (SetText) when the entry's isMapToText equals 1; nothing when there is no such
/// entry. Errors of SetText reach the caller.
void SetUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName,
                 Value datavalue);
/// The value of the element's first user-data entry named `dataName`, as an integer when its type is
/// "int", a real number when "float", else as stored; no value when there is none. Fun::Error when
/// the value is no such number.
Value GetUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName);

/// Shows `textValue` in its text form (as "%s" gives it: 2.0 shows "2.0") as the element's text: in
/// its toolkit variable when it has one, else the whole content of a "Text_" widget, else the
/// widget's `text` option. Nothing for an element that is not registered; tk::Error for one that
/// has no text (a canvas, the root window).
void SetText(const std::string& uiName, const std::string& elementName, const Value& textValue);
/// The element's text: its toolkit variable's value in its kind when it has one, else the content
/// of a "Text_" widget (with the newline the widget keeps at its end), a "Spinbox_"'s content, or
/// the `text` option; "" for an element that is not registered. tk::Error as for SetText.
Value GetText(const std::string& uiName, const std::string& elementName);
/// Shows, with SetText, every user-data entry of the form whose isMapToText equals 1, in the order
/// the entries were added. Errors of SetText reach the caller.
void InitElementData(const std::string& uiName);

/// The widget path of an element value; Fun::Error when the value is not a toolkit object.
tk::Obj WidgetOf(const Value& element, std::string_view elementName);

}  // namespace Fun
