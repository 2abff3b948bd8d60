// The runtime's value type: its "%s" text form, truthiness and the "int"/"float" conversions, and the
// geometry strings used to place windows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fun/fun.h"

using Fun::Value;

// Doubles keep a decimal point or an exponent, so 2.0 stays distinct from the integer 5. Exponent
// form starts at 1e16 and again below 0.0001, with at least two exponent digits. An empty Value
// and an empty string both give empty text.
TEST(ValueText, FormatsLikePercentS) {
    struct Case {
        Value value;
        const char* text;
    };
    const Case cases[] = {
        {5, "5"},
        {-12, "-12"},
        {2.0, "2.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {true, "True"},
        {false, "False"},
        {"abc", "abc"},
        {"", ""},
        {Value(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Fun::ToText(c.value), c.text) << c.text;
}

TEST(ValueText, Truthiness) {
    for (const Value& v : {Value(), Value(0), Value(0.0), Value(false), Value("")}) {
        EXPECT_FALSE(Fun::IsTruthy(v)) << Fun::ToText(v);
    }
    // A string is judged by its length alone, not its content: "0" and a single blank are true,
    // while the number 0 is false.
    for (const Value& v : {Value("0"), Value(1), Value(-1), Value(0.5), Value(true), Value(" ")}) {
        EXPECT_TRUE(Fun::IsTruthy(v)) << Fun::ToText(v);
    }
}

TEST(ValueConversion, ToInteger) {
    struct Case {
        Value value;
        long long expected;
    };
    // Fractions are dropped toward zero, so -3.9 gives -3 where rounding down would give -4. Text
    // may have white space around it and one sign. The lowest long long is a row of its own
    // because its magnitude does not fit as a positive long long.
    const Case cases[] = {
        {7, 7},       {7.9, 7},      {-3.9, -3},   {3.9, 3},     {true, 1},  {false, 0},
        {"12", 12},   {" 12 ", 12},  {"\t-4\n", -4}, {"+8", 8},  {"0", 0},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(Fun::ToInteger(c.value), c.expected) << Fun::ToText(c.value);

    // A fraction is accepted as a number (7.9 above) but not as text ("12.5"). 9223372036854775808
    // is one past the largest long long; NaN and 1e30 have no long long either.
    for (const Value& bad : {Value("12.5"), Value("12abc"), Value(""), Value(" "), Value("+-1"), Value("- 1"),
                             Value("9223372036854775808"), Value(Value()), Value(std::nan("")), Value(1e30),
                             Value(tk::Obj()), Value(Fun::FormRef{nullptr, "Form"})}) {
        EXPECT_THROW(Fun::ToInteger(bad), Fun::Error) << Fun::ToText(bad);
    }
}

TEST(ValueConversion, ToReal) {
    struct Case {
        Value value;
        double expected;
    };
    // Text too large for a double becomes infinity instead of an error. The finite results are
    // exactly representable, so comparing with EXPECT_EQ is sound.
    const Case cases[] = {
        {5, 5.0},      {2.5, 2.5},       {true, 1.0},     {"2.5", 2.5},   {" -1e3 ", -1000.0},
        {"+.5", 0.5},  {"7", 7.0},       {"1e400", std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) EXPECT_EQ(Fun::ToReal(c.value), c.expected) << Fun::ToText(c.value);

    for (const Value& bad : {Value("abc"), Value(""), Value("1.5x"), Value("--1"), Value("+-1"), Value(),
                             Value(tk::Obj())}) {
        EXPECT_THROW(Fun::ToReal(bad), Fun::Error) << Fun::ToText(bad);
    }
}

TEST(Geometry, CentredOverAnAreaTruncatesTowardZero) {
    struct Case {
        double dw, dh, sw, sh, sx, sy;
        const char* geometry;
    };
    // Each offset is the area's origin plus half the spare room, cut only at the end: 50 + (601 -
    // 200) / 2 = 250.5 gives 250. The size is cut for the text but enters the sum whole: (1920 -
    // 476.9) / 2 = 721.55 gives 721, where 476 would give 722.
    const Case cases[] = {
        {476, 406, 1920, 1080, 0, 0, "476x406+722+337"},
        {476, 406, 1366, 768, 0, 0, "476x406+445+181"},
        {476, 406, 1365, 767, 0, 0, "476x406+444+180"},
        {476, 406, 800, 600, 0, 0, "476x406+162+97"},
        {476, 406, 801, 601, 0, 0, "476x406+162+97"},
        {300, 200, 800, 601, 100, 50, "300x200+350+250"},
        {501, 300, 400, 400, 0, 0, "501x300+-50+50"},
        {502, 300, 401, 400, 0, 0, "502x300+-50+50"},  // -50.5 is written -50
        {476.9, 406.2, 1920, 1080, 0, 0, "476x406+721+336"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fun::CenteredGeometry(c.dw, c.dh, c.sw, c.sh, c.sx, c.sy), c.geometry);
    }
    // The plus sign is a fixed separator, so a negative offset reads "+-1". A negative size is
    // written as it is.
    EXPECT_EQ(Fun::GeometryString(-10, 20, -1.5, 2.5), "-10x20+-1+2");
}
