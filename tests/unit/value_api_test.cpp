// The value type's API made hard to misuse: no pointers into temporaries, widgets said as widgets,
// unsigned integers that keep their value.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "runtime/Fun.h"

using Fun::Value;

namespace {

// Tcl values (widget paths) need the Tcl library set up, not an interpreter.
class TclLibrary : public ::testing::Environment {
public:
    void SetUp() override { Tcl_FindExecutable(nullptr); }
};
const auto* const kTclLibrary = ::testing::AddGlobalTestEnvironment(new TclLibrary);

template <class V>
concept GetIfCompiles = requires(V value) { std::forward<V>(value).template getIf<long long>(); };

// GetElement(...).getIf<T>() would point into a destroyed value: it must not compile.
static_assert(!GetIfCompiles<Value>);
static_assert(!GetIfCompiles<const Value>);
static_assert(GetIfCompiles<Value&>);
static_assert(GetIfCompiles<const Value&>);

TEST(ValueApi, UnsignedIntegersKeepTheirValue) {
    struct Case {
        Value value;
        long long expected;
    };
    const Case cases[] = {
        {std::size_t{0}, 0},
        {std::size_t{42}, 42},
        {4000000000u, 4000000000LL},
        {std::numeric_limits<unsigned int>::max(), 4294967295LL},
        {static_cast<unsigned long long>(std::numeric_limits<long long>::max()), std::numeric_limits<long long>::max()},
        {std::uint64_t{1} << 40, 1LL << 40},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.value.is<long long>()) << c.expected;
        EXPECT_EQ(*c.value.getIf<long long>(), c.expected);
        EXPECT_EQ(c.value, Value(c.expected));
    }
    EXPECT_EQ(Fun::ToText(Value(std::size_t{7})), "7");
    // Beyond the runtime's integers: an error, never a wrapped negative number.
    EXPECT_THROW(Value(std::numeric_limits<std::size_t>::max()), Fun::Error);
    EXPECT_THROW(Value(std::uint64_t{1} << 63), Fun::Error);
}

TEST(ValueApi, AWidgetIsSaidAsAWidget) {
    Value widget = Fun::Widget(".b");
    ASSERT_TRUE(widget.is<tk::Obj>());
    EXPECT_EQ(Fun::WidgetOf(widget, "Button_1").str(), ".b");
    EXPECT_EQ(widget, Value(tk::Obj(".b")));

    Value text(".b");
    EXPECT_TRUE(text.is<std::string>());
    try {
        Fun::WidgetOf(text, "Button_1");
        ADD_FAILURE() << "a text was taken for a widget";
    } catch (const Fun::Error& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("Button_1"), std::string::npos) << message;
        EXPECT_NE(message.find("\".b\""), std::string::npos) << message;
        EXPECT_NE(message.find("Fun::Widget"), std::string::npos) << message;
    }
    EXPECT_THROW(Fun::WidgetOf(Value(3), "Button_1"), Fun::Error);
}

TEST(ValueApi, APhotoImageValue) {
    Value none{tk::Photo()};
    EXPECT_TRUE(none.is<tk::Photo>());
    EXPECT_FALSE(Fun::IsTruthy(none));
    EXPECT_EQ(Fun::ToText(none), "");
    EXPECT_EQ(none, Value(tk::Photo()));
    EXPECT_NE(none, Value(""));
}

}  // namespace
