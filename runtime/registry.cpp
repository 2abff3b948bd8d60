// The element registry: the four process-wide tables, toolkit variables, user data and text access.
#include <algorithm>
#include <cctype>

#include "fun/registry.h"
#include "fun/tk/interp.h"
#include "tk/options.h"

namespace Fun {

Table<Table<Value>> G_UIElementArray;
Table<Table<std::shared_ptr<tk::Variable>>> G_UIElementVariableArray;
Table<Table<std::vector<UserDataEntry>>> G_UIElementUserDataArray;
Table<std::vector<Value>> G_UIInputDataArray;

namespace {

// The widget's "-text" option by that exact name: on an entry, a spin box or a combo box the toolkit
// would take "-text" for "-textvariable" and link the widget to a global variable named by the text.
const char* TextOption(const tk::Obj& widget) {
    if (!tk::HasOption(widget, "-text")) tk::UnknownOption("-text");
    return "-text";
}

// The entry of a two-level table, or null when the form or the element is absent.
template <class V>
V* Find(Table<Table<V>>& table, const std::string& uiName, const std::string& elementName) {
    // Both levels are searched with find, not operator[], so asking for an unknown form or element
    // leaves no empty row behind. The iterators of tsl::ordered_map give write access through
    // value() only. The pointer returned leads into the table itself: use it before that table
    // gains or loses entries.
    auto form = table.find(uiName);
    if (form == table.end()) return nullptr;
    auto element = form.value().find(elementName);
    if (element == form.value().end()) return nullptr;
    return &element.value();
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which a plain char may hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool EqualsOne(const Value& flag) {
    // The integer 1, the real 1.0 and true count as one. The number 2 does not, nor does the text
    // "1", which ends at the last return.
    if (const auto* number = flag.getIf<long long>()) return *number == 1;
    if (const auto* real = flag.getIf<double>()) return *real == 1.0;
    if (const auto* boolean = flag.getIf<bool>()) return *boolean;
    return false;
}

// A variable's value read back in its kind.
Value ReadVariable(const tk::Variable& variable) {
    tk::Obj raw = variable.get();
    switch (variable.kind()) {
        case tk::Variable::Kind::Int:
            return raw.toInt();
        case tk::Variable::Kind::Bool:
            return raw.toBool();
        case tk::Variable::Kind::String:
            break;
    }
    return raw.str();
}

}  // namespace

tk::Obj WidgetOf(const Value& element, std::string_view elementName) {
    if (const auto* object = element.getIf<tk::Obj>()) return *object;
    if (const auto* text = element.getIf<std::string>()) {
        // Text gets a message of its own, quoting what was registered, because a widget's path
        // given as plain text is easily taken for the widget.
        throw Error("element \"" + std::string(elementName) + "\" is the text \"" + *text +
                    "\", not a widget: register a widget as Fun::Widget(path)");
    }
    throw Error("element \"" + std::string(elementName) + "\" is not a widget");
}

void Register(const std::string& uiName, const std::string& elementName, Value element) {
    // The first element of a form creates the form's row here. InitElementStyle does nothing for a
    // form without one.
    G_UIElementArray[uiName][elementName] = std::move(element);
}

Value GetElement(const std::string& uiName, const std::string& elementName) {
    const Value* element = Find(G_UIElementArray, uiName, elementName);
    // An absent element gives an empty Value, which looks the same as an element registered with
    // an empty Value.
    return element ? *element : Value();
}

std::shared_ptr<tk::Variable> AddTKVariable(const std::string& uiName, const std::string& elementName,
                                            const Value& defaultValue) {
    std::string lower = Lower(elementName);
    tk::Variable::Kind kind = tk::Variable::Kind::String;
    // The name picks the kind, whatever its case: "ComboBox_Size" is lowered to "combobox_size"
    // and gives Int. The first match wins, so "Group_CheckButton_1" is Int, not Bool.
    if (Contains(lower, "combobox_") || Contains(lower, "group_")) {
        kind = tk::Variable::Kind::Int;
    } else if (Contains(lower, "checkbutton_")) {
        kind = tk::Variable::Kind::Bool;
    }
    auto variable = std::make_shared<tk::Variable>(kind);
    // Adding the same name again puts a new variable in the table, and SetText and GetText use
    // that one from then on. The earlier variable lives on only while someone else holds it.
    G_UIElementVariableArray[uiName][elementName] = variable;
    // A default that is not truthy is not written, so the variable keeps the value it was made
    // with.
    if (IsTruthy(defaultValue)) variable->set(ToObj(defaultValue));
    return variable;
}

void SetTKVariable(const std::string& uiName, const std::string& elementName, const Value& value) {
    // The value goes in without being converted to the variable's kind; ReadVariable applies the
    // kind on the way out. An unknown name is ignored.
    if (auto* variable = Find(G_UIElementVariableArray, uiName, elementName)) (*variable)->set(ToObj(value));
}

Value GetTKVariable(const std::string& uiName, const std::string& elementName) {
    auto* variable = Find(G_UIElementVariableArray, uiName, elementName);
    return variable ? ReadVariable(**variable) : Value();
}

void AddUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName,
                 const std::string& datatype, Value datavalue, Value isMapToText) {
    // Names are not checked for duplicates. A second entry with the same dataName is kept, but
    // SetUserData and GetUserData stop at the first.
    G_UIElementUserDataArray[uiName][elementName].push_back(
        UserDataEntry{dataName, datatype, std::move(datavalue), std::move(isMapToText)});
}

void SetUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName,
                 Value datavalue) {
    auto* entries = Find(G_UIElementUserDataArray, uiName, elementName);
    if (entries == nullptr) return;
    for (UserDataEntry& entry : *entries) {
        if (entry.dataName != dataName) continue;
        // The value is stored as given, and datatype plays no part until GetUserData reads it.
        // When no entry has this name, nothing is added.
        entry.datavalue = std::move(datavalue);
        // SetText touches no user data, so the entry stays valid across the call.
        if (EqualsOne(entry.isMapToText)) SetText(uiName, elementName, entry.datavalue);
        return;
    }
}

Value GetUserData(const std::string& uiName, const std::string& elementName, const std::string& dataName) {
    auto* entries = Find(G_UIElementUserDataArray, uiName, elementName);
    if (entries == nullptr) return {};
    for (const UserDataEntry& entry : *entries) {
        if (entry.dataName != dataName) continue;
        // Conversion happens at each read and leaves the stored value alone. A datatype other than
        // "int" or "float" returns the value as stored.
        if (entry.datatype == "int") return ToInteger(entry.datavalue);
        if (entry.datatype == "float") return ToReal(entry.datavalue);
        return entry.datavalue;
    }
    return {};
}

void SetText(const std::string& uiName, const std::string& elementName, const Value& textValue) {
    std::string text = ToText(textValue);
    // A linked variable comes first: the text goes there and the widget is not configured, even if
    // one is registered. An Int variable takes text too, and "3" reads back as the number 3.
    if (auto* variable = Find(G_UIElementVariableArray, uiName, elementName)) {
        (*variable)->set(tk::Obj(text));
        return;
    }
    const Value* element = Find(G_UIElementArray, uiName, elementName);
    if (element == nullptr) return;
    tk::Obj widget = WidgetOf(*element, elementName);
    // This test heeds case, unlike the one in AddTKVariable: "Text_Log" is handled as a text
    // widget, "text_log" is not.
    if (Contains(elementName, "Text_")) {
        // The old content must go first, since insert adds to what is there. Tk counts text lines
        // from 1 and takes "0.0" as the start.
        tk::Call({widget, "delete", "0.0", "end"});
        tk::Call({widget, "insert", "end", text});
    } else {
        tk::Call({widget, "configure", TextOption(widget), text});
    }
}

Value GetText(const std::string& uiName, const std::string& elementName) {
    // The result follows the variable's kind, so an Int or Bool variable gives a number or a truth
    // value here, not text.
    if (auto* variable = Find(G_UIElementVariableArray, uiName, elementName)) return ReadVariable(**variable);
    const Value* element = Find(G_UIElementArray, uiName, elementName);
    // An unknown element reads as empty text, where GetTKVariable gives an empty Value.
    if (element == nullptr) return std::string();
    tk::Obj widget = WidgetOf(*element, elementName);
    // Tk keeps a newline after the last line of a text widget, and reading to "end" includes it:
    // "abc" set by SetText comes back as "abc\n".
    if (Contains(elementName, "Text_")) return tk::Call({widget, "get", "0.0", "end"}).str();
    if (Contains(elementName, "Spinbox_")) return tk::Call({widget, "get"}).str();
    return tk::Call({widget, "cget", TextOption(widget)}).str();
}

void InitElementData(const std::string& uiName) {
    auto form = G_UIElementUserDataArray.find(uiName);
    if (form == G_UIElementUserDataArray.end()) return;
    for (const auto& [elementName, entries] : form.value()) {
        for (const UserDataEntry& entry : entries) {
            // Call this after the form's elements and variables are registered, because SetText
            // passes over names it finds in neither table. If an element has several mapped
            // entries, each is written in turn and the last one stays visible.
            if (EqualsOne(entry.isMapToText)) SetText(uiName, elementName, entry.datavalue);
        }
    }
}

}  // namespace Fun
