// A program whose windows take no typed text starts the toolkit without the X input method's
// compose table, and leaves $XCOMPOSEFILE as it found it: for itself and for every process it
// starts. Each case runs this program again (one interpreter per process), with the variable set
// or not, and reads what the started interpreter and a process started from it see.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fun/tk/interp.h"

namespace {

std::string g_self;

// The probe: starts the interpreter as a program without typed text, then prints the variable as
// this process sees it and as a shell started through the toolkit sees it.
int Probe() {
    tk::Interp interp("typed_text_probe", tk::TypedText::NotTaken);
    const char* own = std::getenv("XCOMPOSEFILE");
    const std::string child =
        tk::Call({"exec", "/bin/sh", "-c", "printf %s \"${XCOMPOSEFILE-(unset)}\""}).str();
    std::printf("own=%s\nchild=%s\n", own ? own : "(unset)", child.c_str());
    return 0;
}

std::string RunProbe(const char* value) {
    std::string command = value ? "XCOMPOSEFILE='" + std::string(value) + "' " : "env -u XCOMPOSEFILE ";
    command += "'" + g_self + "' --probe";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    return status == 0 ? out : "probe failed: " + out;
}

TEST(TypedText, AProgramWithoutTypedTextLeavesTheComposeTableVariableAsItWas) {
    struct Case {
        const char* value;  // nullptr: unset
        const char* shown;
    };
    for (const Case& c : {Case{nullptr, "(unset)"}, Case{"/home/someone/.XCompose", "/home/someone/.XCompose"},
                          Case{"", ""}}) {
        EXPECT_EQ(RunProbe(c.value), "own=" + std::string(c.shown) + "\nchild=" + c.shown + "\n")
            << (c.value ? c.value : "unset");
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) return Probe();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
