/// @file
/// The runtime's one loosely typed value and its conversions.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "fun/failure.h"
#include "fun/tk/obj.h"
#include "fun/tk/photo.h"

namespace Fun {

/// A reference to a form object (the element registered as "UIClass").
struct FormRef {
    const void* form = nullptr;  ///< the form object
    std::string className;       ///< its class name
    /// The same object and class name.
    bool operator==(const FormRef&) const = default;
};

/// The runtime's one loosely typed value: none, a text, an integer, a real number, a boolean,
/// a toolkit object (a widget path or an image name), a form, or a photo image that the value keeps
/// alive (the image is deleted when the last value holding it lets go).
///
/// A widget is a toolkit object, not a text: register it as Fun::Widget(".b") or tk::Obj(".b"); the
/// text ".b" is only a text.
class Value {
public:
    /// The kinds a value holds; std::monostate is no value.
    using Variant =
        std::variant<std::monostate, std::string, long long, double, bool, tk::Obj, FormRef, tk::Photo>;

    /// No value.
    ///@{
    Value() = default;
    Value(std::nullptr_t) {}
    ///@}
    /// A text, an integer, a real number, a boolean, a toolkit object, a form or a photo image.
    ///@{
    Value(std::string text) : v_(std::move(text)) {}
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(int number) : v_(static_cast<long long>(number)) {}
    Value(long number) : v_(static_cast<long long>(number)) {}
    Value(long long number) : v_(number) {}
    ///@}
    /// Unsigned integers (sizes, counts) keep their value; one beyond the largest signed 64-bit
    /// integer throws Fun::Error rather than wrap around.
    ///@{
    Value(unsigned int number) : v_(static_cast<long long>(number)) {}
    Value(unsigned long number) : Value(static_cast<unsigned long long>(number)) {}
    Value(unsigned long long number);
    ///@}
    /// A real number, a boolean, a toolkit object, a form or a photo image.
    ///@{
    Value(double number) : v_(number) {}
    Value(bool flag) : v_(flag) {}
    Value(tk::Obj object) : v_(std::move(object)) {}
    Value(FormRef form) : v_(std::move(form)) {}
    Value(tk::Photo photo) : v_(std::move(photo)) {}
    ///@}

    /// Whether it holds no value.
    bool isNone() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    /// Whether it holds a T (std::string, long long, double, bool, tk::Obj, FormRef, tk::Photo).
    template <class T>
    bool is() const noexcept {
        return std::holds_alternative<T>(v_);
    }
    /// A pointer into this value, or null when it holds another kind. Only for values that outlive
    /// the pointer: on a temporary (GetElement(...).getIf<T>()) it does not compile.
    template <class T>
    const T* getIf() const& noexcept {
        return std::get_if<T>(&v_);
    }
    /// Not on a temporary value.
    template <class T>
    const T* getIf() const&& = delete;
    /// What it holds, for std::visit.
    const Variant& variant() const noexcept { return v_; }

    /// Same kind and same content (toolkit objects compare by name).
    bool operator==(const Value& other) const;

private:
    Variant v_;
};

/// A widget (or any toolkit object) named by its path, as a value: Fun::Register(ui, "Button_1",
/// Fun::Widget(".b")). The plain text ".b" would be registered as a text.
inline Value Widget(std::string_view path) { return Value(tk::Obj(path)); }

/// The value's text as the format "%s" gives it: 5 -> "5", 2.0 -> "2.0", 0.1 -> "0.1",
/// 1e16 -> "1e+16", true -> "True"; a toolkit object or photo image gives its name; none gives "".
std::string ToText(const Value& value);
/// The value as a Tcl value of the same kind.
tk::Obj ToObj(const Value& value);
/// Zero, false, none and the empty text are not truthy; everything else is.
bool IsTruthy(const Value& value);

/// The value's kind and content on one line, for messages and test output: none, text "a\"b\n"
/// (quoted, with `\"` `\\` `\n` `\r` `\t` and `\xNN` for other control bytes), integer 5, real 2.0, boolean
/// True, object .b, form `<Brenlow object>`, photo image1.
std::ostream& operator<<(std::ostream& out, const Value& value);

/// Conversions of "int" and "float" user data; Fun::Error when the value is no such number.
///@{
long long ToInteger(const Value& value);
double ToReal(const Value& value);
///@}

}  // namespace Fun
