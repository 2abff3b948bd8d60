/// @file
/// The path that every file helper of the runtime takes (ReadStyleFile, InitElementStyle,
/// WalkAllResFiles, ReadFromFile, WriteToFile), in the same ways: a UTF-8 text (a literal, a
/// std::string, a std::string_view), a std::filesystem::path, or a Fun::Value that holds one; no
/// value (Fun::Value(), nullptr) is no path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "fun/value.h"

namespace Fun {

/// The path a file helper (or SetImage) is given: a UTF-8 text, a std::filesystem::path, a value, or
/// no path at all.
class FilePath {
public:
    /// No path.
    FilePath(std::nullptr_t) {}
    /// A UTF-8 text; a null pointer is no path.
    ///@{
    FilePath(const char* text) : none_(text == nullptr), text_(text ? text : "") {}
    FilePath(std::string_view text) : none_(false), text_(text) {}
    FilePath(const std::string& text) : none_(false), text_(text) {}
    FilePath(std::string&& text) : none_(false), text_(std::move(text)) {}
    ///@}
    /// The path's text in UTF-8 (on Windows converted from its wide form, whatever the code page).
    FilePath(const std::filesystem::path& path) : none_(false) {
        std::u8string utf8 = path.u8string();
        text_.assign(utf8.begin(), utf8.end());
    }
    /// A value's text (ToText); no value is no path.
    FilePath(const Value& value) : none_(value.isNone()), text_(value.isNone() ? std::string() : ToText(value)) {}

    /// Whether no path was given (an empty text is a path).
    bool isNone() const noexcept { return none_; }
    /// The path as a UTF-8 text; "" for no path.
    const std::string& text() const noexcept { return text_; }

private:
    bool none_ = true;
    std::string text_;
};

}  // namespace Fun
