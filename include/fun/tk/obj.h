/// @file
/// A counted reference to a Tcl value, built from and read back as C++ values.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tk {

/// A counted reference to a Tcl value (or none); each holder keeps the value alive.
class Obj {
public:
    Obj() noexcept = default;
    /// Takes a new reference to an existing Tcl value (null stays null).
    static Obj Borrow(Tcl_Obj* obj) noexcept;

    /// A new Tcl value of that text (UTF-8) or number.
    ///@{
    Obj(std::string_view text);
    Obj(const std::string& text) : Obj(std::string_view(text)) {}
    Obj(const char* text) : Obj(std::string_view(text)) {}
    Obj(int value);
    Obj(long value);
    Obj(long long value);
    Obj(double value);
    Obj(bool value);
    ///@}

    /// Copies share the value.
    ///@{
    Obj(const Obj& other) noexcept;
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ///@}
    ~Obj();

    /// The Tcl value, for calls of the Tcl C API (null for none).
    Tcl_Obj* get() const noexcept { return obj_; }
    /// Whether it holds a value.
    explicit operator bool() const noexcept { return obj_ != nullptr; }

    /// The value's text in plain UTF-8 (embedded NULs restored).
    std::string str() const;
    /// The value read as a number or truth value by Tcl's rules; throws tk::Error when it is none.
    ///@{
    long long toInt() const;
    double toDouble() const;
    bool toBool() const;
    ///@}

    /// Two values are equal when their texts are.
    friend bool operator==(const Obj& a, const Obj& b) { return a.str() == b.str(); }

private:
    Tcl_Obj* obj_ = nullptr;
};

/// Tcl keeps NUL as the two-byte form C0 80 inside its strings; these convert both ways.
///@{
std::string ToTclUtf(std::string_view utf8);
std::string FromTclUtf(std::string_view tclUtf);
///@}

}  // namespace tk
