/*
 * Holds one counted reference to a Tcl value per non-empty Obj and converts between C++ and Tcl
 * types. Text passes through ToTclUtf and FromTclUtf only where the two encodings of a zero byte
 * differ. Failed conversions leave their message in the interpreter, and ThrowResult turns it into
 * an exception.
 */
#include "fun/tk/obj.h"

#include <climits>
#include <cstring>
#include <utility>

#include "fun/tk/interp.h"

namespace tk {

std::string ToTclUtf(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 8);
    for (char c : utf8) {
        if (c == '\0') {
            out += "\xC0\x80";
        } else {
            out += c;
        }
    }
    return out;
}

std::string FromTclUtf(std::string_view tclUtf) {
    std::string out;
    out.reserve(tclUtf.size());
    for (size_t i = 0; i < tclUtf.size(); ++i) {
        // Only the exact pair C0 80 becomes a zero byte; a lone C0 is copied as it is.
        if (tclUtf[i] == '\xC0' && i + 1 < tclUtf.size() && tclUtf[i + 1] == '\x80') {
            out += '\0';
            ++i;
        } else {
            out += tclUtf[i];
        }
    }
    return out;
}

// A new Tcl object starts with a count of 0, so this makes the holder its first owner; null passes
// through.
static Tcl_Obj* Retain(Tcl_Obj* obj) noexcept {
    if (obj) Tcl_IncrRefCount(obj);
    return obj;
}

Obj Obj::Borrow(Tcl_Obj* obj) noexcept {
    Obj o;
    o.obj_ = Retain(obj);
    return o;
}

Obj::Obj(std::string_view text) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        std::string converted = ToTclUtf(text);
        obj_ = Retain(Tcl_NewStringObj(converted.data(), static_cast<int>(converted.size())));
    } else {
        obj_ = Retain(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    }
}
Obj::Obj(int value) : obj_(Retain(Tcl_NewWideIntObj(value))) {}
Obj::Obj(long value) : obj_(Retain(Tcl_NewWideIntObj(value))) {}
Obj::Obj(long long value) : obj_(Retain(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)))) {}
Obj::Obj(double value) : obj_(Retain(Tcl_NewDoubleObj(value))) {}
Obj::Obj(bool value) : obj_(Retain(Tcl_NewBooleanObj(value ? 1 : 0))) {}

Obj::Obj(const Obj& other) noexcept : obj_(Retain(other.obj_)) {}
Obj::Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
// The parameter is already a copy or a moved value, so after the swap its destructor releases the
// old reference; self-assignment works too.
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}
Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

std::string Obj::str() const {
    if (!obj_) return {};
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(obj_, &length);
    std::string_view view(bytes, static_cast<size_t>(length));
    // C0 never occurs in valid UTF-8, so without it there is no encoded zero byte to convert.
    if (view.find('\xC0') == std::string_view::npos) return std::string(view);
    return FromTclUtf(view);
}

long long Obj::toInt() const {
    Tcl_WideInt value = 0;
    // The temporary standing in for a null obj_ lives until the whole condition is evaluated, so
    // the pointer stays valid during the call.
    if (Tcl_GetWideIntFromObj(interp(), obj_ ? obj_ : Obj("").get(), &value) != TCL_OK) ThrowResult();
    return static_cast<long long>(value);
}

double Obj::toDouble() const {
    double value = 0;
    if (Tcl_GetDoubleFromObj(interp(), obj_ ? obj_ : Obj("").get(), &value) != TCL_OK) ThrowResult();
    return value;
}

bool Obj::toBool() const {
    int value = 0;
    if (Tcl_GetBooleanFromObj(interp(), obj_ ? obj_ : Obj("").get(), &value) != TCL_OK) ThrowResult();
    return value != 0;
}

}  // namespace tk
