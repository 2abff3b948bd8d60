// The loosely typed value: its text form, its Tcl form, truthiness and the number conversions.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>

#include "fun/value.h"

namespace Fun {

namespace {

// Shortest decimal text that reads back as the same number, in the layout of "%s" for a real
// number: plain notation for exponents -4..15 with ".0" kept on whole numbers, else d.ddde+XX.
std::string RealText(double number) {
    // These have no digits or exponent for the steps below to take apart.
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back exactly. The longest
    // double takes about 24 characters in this form, so the buffer cannot run out.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    std::string sign;
    if (!sci.empty() && sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    size_t ePos = sci.find('e');
    std::string digits;
    // Drops the point, leaving bare digits to lay out again: 123.4 arrives as 1.234e+02 and
    // becomes "1234" with exponent 2.
    for (char c : sci.substr(0, ePos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view expText = sci.substr(ePos + 1);
    // std::from_chars does not accept a plus sign.
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

    std::string out = sign;
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            // Exponent 2 means three digits before the point, so "1234" becomes "123.4". When
            // digits run short, zeros fill up: 1500 has "15" and exponent 3, giving "1500.0".
            size_t intLength = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intLength) {
                out += digits + std::string(intLength - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, intLength) + "." + digits.substr(intLength);
            }
        } else {
            // 0.00025 is 2.5e-04, so three zeros go before "25".
            out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char expBuffer[16];
    // At least two exponent digits: 1.5e-7 prints as "1.5e-07" and 1e16 as "1e+16".
    std::snprintf(expBuffer, sizeof expBuffer, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + expBuffer;
}

// Returns a view, so the text must outlive the result. Blank text is handled apart because substr
// throws on npos.
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// Only text is quoted, which tells the string '1.5' from the number 1.5 in the message. It never
// returns, so ToInteger and ToReal can end with a call to it.
[[noreturn]] void ConversionFailed(const Value& value, const char* kind) {
    throw Error("cannot convert " + (value.is<std::string>() ? "'" + ToText(value) + "'" : ToText(value)) +
                " to " + kind);
}

}  // namespace

Value::Value(unsigned long long number) {
    // Above 9223372036854775807 the cast below would yield a negative number.
    if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
        throw Error("the integer " + std::to_string(number) + " is too large for a value");
    }
    v_ = static_cast<long long>(number);
}

// Equal means the same type and the same content: integer 1, real 1.0 and boolean true all differ
// from one another.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

// std::visit needs an overload that accepts each type in the variant, so a new type must be added
// here and in the visitors of operator<<, ToObj and IsTruthy. An empty value and an empty string
// both give empty text.
std::string ToText(const Value& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(long long number) const { return std::to_string(number); }
        std::string operator()(double number) const { return RealText(number); }
        std::string operator()(bool flag) const { return flag ? "True" : "False"; }
        std::string operator()(const tk::Obj& object) const { return object.str(); }
        std::string operator()(const FormRef& form) const { return "<" + form.className + " object>"; }
        std::string operator()(const tk::Photo& photo) const { return photo.name(); }
    };
    return std::visit(Visitor{}, value.variant());
}

// Names the type before the content, so that text "1", integer 1 and real 1.0 can be told apart in
// the output.
std::ostream& operator<<(std::ostream& out, const Value& value) {
    struct Visitor {
        std::ostream& out;
        void operator()(std::monostate) const { out << "none"; }
        void operator()(const std::string& text) const {
            out << "text \"";
            // Unsigned, because a negative char would pass the control character test and give a
            // bad index into hex.
            for (unsigned char c : text) {
                switch (c) {
                    case '"': out << "\\\""; break;
                    case '\\': out << "\\\\"; break;
                    case '\n': out << "\\n"; break;
                    case '\r': out << "\\r"; break;
                    case '\t': out << "\\t"; break;
                    default:
                        if (c < 0x20 || c == 0x7f) {
                            const char* hex = "0123456789abcdef";
                            // One hex digit for each half of the byte: 0x1b prints as \x1b.
                            out << "\\x" << hex[c >> 4] << hex[c & 15];
                        } else {
                            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
                            out << static_cast<char>(c);
                        }
                }
            }
            out << '"';
        }
        void operator()(long long number) const { out << "integer " << number; }
        void operator()(double number) const { out << "real " << RealText(number); }
        void operator()(bool flag) const { out << "boolean " << (flag ? "True" : "False"); }
        void operator()(const tk::Obj& object) const { out << "object " << object.str(); }
        void operator()(const FormRef& form) const { out << "form <" << form.className << " object>"; }
        void operator()(const tk::Photo& photo) const { out << "photo " << photo.name(); }
    };
    std::visit(Visitor{out}, value.variant());
    return out;
}

// Numbers and booleans are handed over as such, not as the text that ToText gives; a real number
// does not pass through RealText.
tk::Obj ToObj(const Value& value) {
    struct Visitor {
        tk::Obj operator()(std::monostate) const { return tk::Obj(""); }
        tk::Obj operator()(const std::string& text) const { return tk::Obj(text); }
        tk::Obj operator()(long long number) const { return tk::Obj(number); }
        tk::Obj operator()(double number) const { return tk::Obj(number); }
        tk::Obj operator()(bool flag) const { return tk::Obj(flag); }
        tk::Obj operator()(const tk::Obj& object) const { return object; }
        tk::Obj operator()(const FormRef& form) const { return tk::Obj("<" + form.className + " object>"); }
        tk::Obj operator()(const tk::Photo& photo) const { return photo.obj(); }
    };
    return std::visit(Visitor{}, value.variant());
}

// Text counts by length alone, so "0" and "False" are true. NaN is true as well, since it compares
// unequal to zero.
bool IsTruthy(const Value& value) {
    struct Visitor {
        bool operator()(std::monostate) const { return false; }
        bool operator()(const std::string& text) const { return !text.empty(); }
        bool operator()(long long number) const { return number != 0; }
        bool operator()(double number) const { return number != 0.0; }
        bool operator()(bool flag) const { return flag; }
        bool operator()(const tk::Obj&) const { return true; }
        bool operator()(const FormRef&) const { return true; }
        bool operator()(const tk::Photo& photo) const { return static_cast<bool>(photo); }
    };
    return std::visit(Visitor{}, value.variant());
}

// Booleans count as 1 and 0, real numbers lose their fraction, and text must be a whole decimal
// number. Every other type, the empty value included, throws.
long long ToInteger(const Value& value) {
    if (const auto* number = value.getIf<long long>()) return *number;
    if (const auto* flag = value.getIf<bool>()) return *flag ? 1 : 0;
    if (const auto* real = value.getIf<double>()) {
        // Cuts toward zero: -2.7 becomes -2.
        double whole = std::trunc(*real);
        // The range check is done in doubles: 2^63 itself is out of range.
        if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) {
            ConversionFailed(value, "an integer");
        }
        return static_cast<long long>(whole);
    }
    if (const auto* text = value.getIf<std::string>()) {
        std::string_view digits = Trim(*text);
        bool negative = false;
        // The sign is taken off by hand because from_chars reads none into an unsigned type. A
        // second sign therefore fails the parse.
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        unsigned long long magnitude = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        constexpr unsigned long long kMaxPositive = std::numeric_limits<long long>::max();
        // The end check rejects trailing characters, as in "12.5". A negative number may be one
        // larger in magnitude, since the lowest long long is -2^63.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            magnitude > kMaxPositive + (negative ? 1 : 0)) {
            ConversionFailed(value, "an integer");
        }
        // Negating while still unsigned avoids signed overflow: for 2^63 the subtraction wraps to
        // 2^63 again, and the cast makes it the lowest long long.
        return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    }
    ConversionFailed(value, "an integer");
}

// Integers beyond 2^53 may be rounded, as a double cannot hold them all. Text may have a fraction
// or an exponent, and "inf" and "nan" are read too.
double ToReal(const Value& value) {
    if (const auto* real = value.getIf<double>()) return *real;
    if (const auto* number = value.getIf<long long>()) return static_cast<double>(*number);
    if (const auto* flag = value.getIf<bool>()) return *flag ? 1.0 : 0.0;
    if (const auto* text = value.getIf<std::string>()) {
        std::string_view digits = Trim(*text);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        double result = 0;
        // from_chars would accept a minus here, letting "+-5" through.
        bool signAgain = !digits.empty() && (digits.front() == '+' || digits.front() == '-');
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
        // An out-of-range result is not an error at this point, but its text must still be used up
        // to the end.
        if (digits.empty() || signAgain || ec == std::errc::invalid_argument ||
            end != digits.data() + digits.size()) {
            ConversionFailed(value, "a real number");
        }
        // Out of range: a too large number becomes infinity, a too small one zero.
        if (ec == std::errc::result_out_of_range) {
            // strtod needs a terminating NUL, which a view into the middle of the text does not
            // have.
            std::string copy(digits);
            result = std::strtod(copy.c_str(), nullptr);
        }
        // The sign goes on last, so "-1e999" gives minus infinity.
        return negative ? -result : result;
    }
    ConversionFailed(value, "a real number");
}

}  // namespace Fun
