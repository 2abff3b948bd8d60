// The element registry: a form's elements, toolkit variables, user data and collected input by
// form name and element name, and text access chosen by words in element names.
#pragma once

#include <tsl/ordered_map.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"
#include "tk/obj.h"
#include "tk/variable.h"

namespace Fun {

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

// The widget path of an element value; Fun::Error when the value is not a toolkit object.
tk::Obj WidgetOf(const Value& element, std::string_view elementName);

}  // namespace Fun
