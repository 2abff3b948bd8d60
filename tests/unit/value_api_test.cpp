// The value type's API made hard to misuse: no pointers into temporaries, widgets said as widgets,
// unsigned integers that keep their value.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "fun/fun.h"
#include "fun/tk/interp.h"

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

// What a style file's reader skips and looks for is known to every form through Fun.h.
static_assert(Fun::kStyleCreationStatement == "style = Style()");
static_assert(Fun::kStyleConfigureCall == "style.configure(");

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

// A value in a message or a failed test says its kind and its content, on one line.
TEST(ValueApi, AValuePrintsItsKindAndContent) {
    using namespace std::string_literals;
    struct Case {
        Value value;
        const char* printed;
    };
    const Case cases[] = {
        {Value(), "none"},
        {Value(""), "text \"\""},
        {Value("5"), "text \"5\""},
        {Value("say \"hi\"\n\tC:\\x"), "text \"say \\\"hi\\\"\\n\\tC:\\\\x\""},
        {Value("nul\0\x7f\xC3\xBC"s), "text \"nul\\x00\\x7f\xC3\xBC\""},
        {Value(5), "integer 5"},
        {Value(-7LL), "integer -7"},
        {Value(2.0), "real 2.0"},
        {Value(0.1), "real 0.1"},
        {Value(true), "boolean True"},
        {Fun::Widget(".b"), "object .b"},
        {Value(Fun::FormRef{nullptr, "Brenlow"}), "form <Brenlow object>"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        out << c.value;
        EXPECT_EQ(out.str(), c.printed);
    }
}

// Whatever fails in a runtime call, a caller catches it as a Fun::Failure, and still as the type
// it was caught as before.
TEST(ValueApi, EveryFailureIsOneOfTheFamily) {
    const std::filesystem::path here = std::filesystem::temp_directory_path();
    int caught = 0;
    auto expectFailure = [&](auto&& call, auto typeTag) {
        using Type = decltype(typeTag);
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const Fun::Failure& failure) {
            ++caught;
            EXPECT_NE(std::string(failure.what()), "");
            EXPECT_NE(dynamic_cast<const Type*>(&failure), nullptr) << failure.what();
            EXPECT_NE(dynamic_cast<const std::exception*>(&failure), nullptr) << failure.what();
        }
    };
    expectFailure([] { Fun::ToInteger(Value("twelve")); }, Fun::Error("conversion"));
    expectFailure([&] { Fun::ReadFromFile(here); }, Fun::FileError(std::error_code(), "a directory"));
    expectFailure([&] { Fun::WalkAllResFiles("/proc/self/status"); }, std::system_error(std::error_code()));
    expectFailure([] { tk::Obj("x").toInt(); }, tk::Error("toolkit"));
    EXPECT_EQ(caught, 4);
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
