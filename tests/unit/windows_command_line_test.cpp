// Quoting arguments for a Windows command line: what the started program's C runtime parses back
// must be each argument unchanged.
#include <gtest/gtest.h>

#include "platform/windows_command_line.h"

// An argument is quoted when it is empty, since it would otherwise vanish from the line, or when
// it holds a blank, a tab or a quote. Backslashes are doubled only in front of a quote, the
// closing one included: in a\"b the one backslash becomes two, and a third escapes the quote.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::wstring arg;
        std::wstring quoted;
    };
    const Case cases[] = {
        {L"-info", L"-info"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"C:\\Pr\u00fcfung Ordner\\Orvald\\Pellwick.fluf", L"\"C:\\Pr\u00fcfung Ordner\\Orvald\\Pellwick.fluf\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"back\\slash", L"back\\slash"},
        {L"trailing \\", L"\"trailing \\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"C:\\dir with blank\\", L"\"C:\\dir with blank\\\\\""},
        {L"tab\there", L"\"tab\there\""},
        {L"a;b&c|d<e>f", L"a;b&c|d<e>f"},  // no command interpreter reads it
        {L"$(touch x)", L"\"$(touch x)\""},
    };
    for (const Case& c : cases) {
        // The function appends to the line it is given, so each case starts with an empty one.
        std::wstring line;
        platform::AppendQuotedArgument(line, c.arg);
        EXPECT_EQ(line, c.quoted);
    }
}

TEST(WindowsCommandLine, ProgramThenArguments) {
    // The program's path is quoted for its blank too, and single blanks separate the parts.
    EXPECT_EQ(platform::WindowsCommandLine(L"C:\\Prog Files\\Orvald\\Quillmont.exe", {L"-upgrade", L"disk", L"0", L"1",
                                                                                       L"C:\\Prog Files\\img.fluf"}),
              L"\"C:\\Prog Files\\Orvald\\Quillmont.exe\" -upgrade disk 0 1 \"C:\\Prog Files\\img.fluf\"");
}
