// Content access by element name: options, images, selections and input collection.
#include "fun/content.h"

#include <string_view>

#include "runtime/image/image.h"
#include "fun/tk/interp.h"
#include "tk/options.h"
#include "fun/tk/photo.h"

namespace Fun {

namespace {

// substr stops at the end of the text, so a text shorter than the word simply compares unequal.
bool StartsWith(std::string_view text, std::string_view word) { return text.substr(0, word.size()) == word; }
bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

bool IsImageControl(std::string_view elementName) {
    return StartsWith(elementName, "Label_") || StartsWith(elementName, "Button_");
}

// The widget of an element that must be registered in a registered form.
tk::Obj RegisteredWidget(const Table<Value>& form, const std::string& uiName,
                         const std::string& elementName) {
    auto element = form.find(elementName);
    if (element == form.end()) {
        throw Error("element \"" + elementName + "\" is not registered in form \"" + uiName + "\"");
    }
    return WidgetOf(element->second, elementName);
}

// The first user-data entry named "image" of the element, or null.
UserDataEntry* ImageEntry(const std::string& uiName, const std::string& elementName) {
    auto form = G_UIElementUserDataArray.find(uiName);
    if (form == G_UIElementUserDataArray.end()) return nullptr;
    auto element = form.value().find(elementName);
    if (element == form.value().end()) return nullptr;
    // Taken by reference, so that the returned pointer reaches the stored entry itself and
    // SetImage can overwrite it in place.
    for (UserDataEntry& entry : element.value()) {
        if (entry.dataName == "image") return &entry;
    }
    return nullptr;
}

// The file as a photo image of the control's current size.
tk::Photo LoadPhoto(const tk::Obj& control, const std::string& imagePath) {
    int width = static_cast<int>(tk::Call({"winfo", "width", control}).toInt());
    int height = static_cast<int>(tk::Call({"winfo", "height", control}).toInt());
    // Tk reports a size of 1 for a widget that was not laid out yet, and the picture is then
    // scaled to 1 x 1. The lower bound keeps a zero size from reaching the scaler.
    image::Picture picture = image::LoadScaled(imagePath, width < 1 ? 1 : width, height < 1 ? 1 : height);
    return tk::Photo::FromRgba(picture.rgba.data(), picture.width, picture.height);
}

}  // namespace

void SetTKAttrib(const std::string& uiName, const std::string& elementName, const std::string& AttribName,
                 const Value& attribValue) {
    // An unknown form is passed over in silence, but an element missing from a known form makes
    // RegisteredWidget throw.
    auto form = G_UIElementArray.find(uiName);
    if (form == G_UIElementArray.end()) return;
    tk::Obj widget = RegisteredWidget(form->second, uiName, elementName);
    std::string option = "-" + AttribName;
    // An option the widget lacks is skipped when setting, whereas GetTKAttrib hands the same case
    // to tk::UnknownOption.
    if (!tk::HasOption(widget, option)) return;
    tk::Call({widget, "configure", option, ToObj(attribValue)});
}

Value GetTKAttrib(const std::string& uiName, const std::string& elementName, const std::string& AttribName) {
    auto form = G_UIElementArray.find(uiName);
    if (form == G_UIElementArray.end()) return {};
    tk::Obj widget = RegisteredWidget(form->second, uiName, elementName);
    std::string option = "-" + AttribName;
    // The toolkit's cget would take an abbreviation ("te" for "text"); only whole names count here.
    if (!tk::HasOption(widget, option)) tk::UnknownOption(option);
    // The value comes back as text, whatever kind of value was set: a width of 20 reads "20".
    return tk::Call({widget, "cget", option}).str();
}

void SetImage(const std::string& uiName, const std::string& elementName, const FilePath& imageFile) {
    if (!IsImageControl(elementName)) return;
    Value element = GetElement(uiName, elementName);
    if (element.isNone()) return;
    tk::Obj control = WidgetOf(element, elementName);
    // This check comes after the element lookup, so an unregistered element is ignored even when
    // no file is given.
    if (imageFile.isNone()) throw Error("cannot show an image on \"" + elementName + "\": no file was given");
    const std::string& imagePath = imageFile.text();
    // Loading comes before any change: if it throws, the control and its remembered entry stay as
    // they were.
    tk::Photo photo = LoadPhoto(control, imagePath);
    // The control takes the new photo before the entry below lets go of the old one, so it is not
    // left with an image that was just released.
    tk::Call({control, "configure", "-image", photo.obj()});
    // Only a picture that is shown is remembered; the entry's earlier photo is released here.
    if (UserDataEntry* entry = ImageEntry(uiName, elementName)) {
        entry->datatype = imagePath;
        entry->datavalue = std::move(photo);
    } else {
        AddUserData(uiName, elementName, "image", imagePath, std::move(photo), 0);
    }
}

std::string GetImage(const std::string& uiName, const std::string& elementName) {
    if (!IsImageControl(elementName)) return {};
    if (GetElement(uiName, elementName).isNone()) return {};
    const UserDataEntry* entry = ImageEntry(uiName, elementName);
    // The datatype field holds the path that SetImage stored; a control without an "image" entry
    // gives "".
    return entry ? entry->datatype : std::string();
}

void SetSelectIndex(const std::string& uiName, const std::string& elementName, int index) {
    Value element = GetElement(uiName, elementName);
    if (element.isNone()) return;
    if (StartsWith(elementName, "ComboBox_")) {
        tk::Call({WidgetOf(element, elementName), "current", index});
    } else if (StartsWith(elementName, "ListBox_")) {
        tk::Call({WidgetOf(element, elementName), "selection", "set", index});
    }
}

int GetSelectIndex(const std::string& uiName, const std::string& elementName) {
    Value element = GetElement(uiName, elementName);
    // -1 stands for no selection, and also for an unknown element or a name with neither prefix.
    if (element.isNone()) return -1;
    if (StartsWith(elementName, "ComboBox_")) {
        return static_cast<int>(tk::Call({WidgetOf(element, elementName), "current"}).toInt());
    }
    if (StartsWith(elementName, "ListBox_")) {
        tk::Obj selected = tk::Call({WidgetOf(element, elementName), "curselection"});
        Tcl_Obj* first = nullptr;
        if (Tcl_ListObjIndex(tk::interp(), selected.get(), 0, &first) != TCL_OK) tk::ThrowResult();
        // Tcl_ListObjIndex succeeds on an empty list and leaves the pointer null, which becomes
        // -1. With rows 2 and 5 selected, the first item counts and the result is 2.
        return first == nullptr ? -1 : static_cast<int>(tk::Obj::Borrow(first).toInt());
    }
    return -1;
}

Table<std::vector<Value>>& GetInputDataArray(const std::string& uiName) {
    // One process-wide table is emptied and refilled on each call and returned by reference, so a
    // caller that needs the values beyond the next call, even one for another form, must copy
    // them.
    G_UIInputDataArray.clear();
    if (auto form = G_UIElementArray.find(uiName); form != G_UIElementArray.end()) {
        for (const auto& [elementName, element] : form->second) {
            // Indexing creates the row, so an element that is neither a text nor an entry still
            // appears, with an empty list.
            std::vector<Value>& values = G_UIInputDataArray[elementName];
            // The word may stand anywhere in the name, unlike the prefix tests above; a name
            // holding both words is read as a text.
            if (Contains(elementName, "Text_")) {
                values.push_back(tk::Call({WidgetOf(element, elementName), "get", "0.0", "end"}).str());
            } else if (Contains(elementName, "Entry_")) {
                Value value = GetTKVariable(uiName, elementName);
                if (value.isNone()) {
                    throw Error("element \"" + elementName + "\" of form \"" + uiName + "\" has no variable");
                }
                values.push_back(std::move(value));
            }
        }
    }
    if (auto variables = G_UIElementVariableArray.find(uiName); variables != G_UIElementVariableArray.end()) {
        for (const auto& [elementName, variable] : variables->second) {
            // Groups are found through the variable table, so they need no element of that name.
            // The assignment replaces a row made above, and a group without a value is stored as
            // such instead of throwing.
            if (Contains(elementName, "Group_"))
                G_UIInputDataArray[elementName] = {GetTKVariable(uiName, elementName)};
        }
    }
    return G_UIInputDataArray;
}

}  // namespace Fun
