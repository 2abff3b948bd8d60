/*
 * Builds one command line by appending the quoted program and each argument to the same string.
 */
#include "platform/windows_command_line.h"

namespace platform {

void AppendQuotedArgument(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Two backslashes before a quote become five: four that read as two, and one that
            // escapes the quote.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

std::wstring WindowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& arg : args) {
        line += L' ';
        AppendQuotedArgument(line, arg);
    }
    return line;
}

}  // namespace platform
