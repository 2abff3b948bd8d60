// Fun: the form runtime. Every form built the designer's way uses these helpers: a process-wide
// registry of its elements by name, text access chosen by words in element names, message boxes
// and window centring.
//
// All functions run on the toolkit's thread. A lookup that finds nothing is no error (a setter does
// nothing, a getter gives no value or ""); errors of the toolkit (tk::Error) and of conversions
// (Fun::Error) reach the caller.
#pragma once

#include <tsl/ordered_map.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tk/obj.h"
#include "tk/variable.h"

namespace Fun {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reference to a form object (the element registered as "UIClass").
struct FormRef {
    const void* form = nullptr;
    std::string className;
    bool operator==(const FormRef&) const = default;
};

// The runtime's one loosely typed value: none, a text, an integer, a real number, a boolean,
// a toolkit object (a widget path or an image name) or a form.
class Value {
public:
    using Variant = std::variant<std::monostate, std::string, long long, double, bool, tk::Obj, FormRef>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::string text) : v_(std::move(text)) {}
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(int number) : v_(static_cast<long long>(number)) {}
    Value(long number) : v_(static_cast<long long>(number)) {}
    Value(long long number) : v_(number) {}
    Value(double number) : v_(number) {}
    Value(bool flag) : v_(flag) {}
    Value(tk::Obj object) : v_(std::move(object)) {}
    Value(FormRef form) : v_(std::move(form)) {}

    bool isNone() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    template <class T>
    bool is() const noexcept {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T* getIf() const noexcept {
        return std::get_if<T>(&v_);
    }
    const Variant& variant() const noexcept { return v_; }

    // Same kind and same content (toolkit objects compare by name).
    bool operator==(const Value& other) const;

private:
    Variant v_;
};

// The value's text as the format "%s" gives it: 5 -> "5", 2.0 -> "2.0", 0.1 -> "0.1",
// 1e16 -> "1e+16", true -> "True"; a toolkit object gives its name; none gives "".
std::string ToText(const Value& value);
// The value as a Tcl value of the same kind.
tk::Obj ToObj(const Value& value);
// Zero, false, none and the empty text are not truthy; everything else is.
bool IsTruthy(const Value& value);

struct UserDataEntry {
    std::string dataName;
    std::string datatype;
    Value datavalue;
    Value isMapToText;  // mirrored as the element's text when it equals 1
};

// Texts as keys, kept in insertion order; replacing a value keeps its place.
template <class V>
using Table = tsl::ordered_map<std::string, V>;

// form name -> element name -> element
extern Table<Table<Value>> G_UIElementArray;
// form name -> element name -> the toolkit variable linked to it
extern Table<Table<std::shared_ptr<tk::Variable>>> G_UIElementVariableArray;
// form name -> element name -> the element's user data, in order
extern Table<Table<std::vector<UserDataEntry>>> G_UIElementUserDataArray;
// element name -> collected values (one table for the whole process)
extern Table<std::vector<Value>> G_UIInputDataArray;

void Register(const std::string& uiName, const std::string& elementName, Value element);
Value GetElement(const std::string& uiName, const std::string& elementName);

std::shared_ptr<tk::Variable> AddTKVariable(const std::string& uiName, const std::string& elementName,
                                            const Value& defaultValue = {});
void SetTKVariable(const std::string& uiName, const std::string& elementName, const Value& value);
Value GetTKVariable(const std::string& uiName, const std::string& elementName);

void AddUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName,
                 const std::string& datatype, Value datavalue, Value isMapToText);
void SetUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName,
                 Value datavalue);
Value GetUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName);

void SetText(const std::string& uiName, const std::string& elementName, const Value& textValue);
Value GetText(const std::string& uiName, const std::string& elementName);
void InitElementData(const std::string& uiName);

// Conversions of "int" and "float" user data; Fun::Error when the value is no such number.
long long ToInteger(const Value& value);
double ToReal(const Value& value);

// Dialogs: modal, owned by the toolkit's main window.
void MessageBox(const Value& text);
std::optional<std::string> InputBox(const Value& title, const Value& text);
bool AskBox(const Value& title, const Value& text);

// Gives popupDlg the size dw x dh (0: its current size) and centres it on the form's registered
// "root" window, or on the primary screen when the form has none.
void CenterDlg(const std::string& uiName, const Value& popupDlg, double dw = 0, double dh = 0);
// "%dx%d+%d+%d" with each value truncated toward zero; a negative offset reads "+-50".
std::string GeometryString(double width, double height, double x, double y);
// The geometry that centres a dw x dh window over the area sw x sh at sx, sy.
std::string CenteredGeometry(double dw, double dh, double sw, double sh, double sx, double sy);

// The widget path of an element value; Fun::Error when the value is not a toolkit object.
tk::Obj WidgetOf(const Value& element, std::string_view elementName);

}  // namespace Fun
