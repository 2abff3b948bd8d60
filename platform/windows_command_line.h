// The Windows command line for a program and its arguments: CreateProcessW takes one string, and
// the started program's C runtime splits it again. Plain code, so that it is tested everywhere.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Appends `arg` so that the C runtime's parser gives it back unchanged: as it is when it is not
// empty and holds no blank, tab, newline or quote; otherwise in quotes, with the backslashes before
// a quote (and at the end) doubled and each quote escaped.
void AppendQuotedArgument(std::wstring& line, const std::wstring& arg);

// The program in quotes (a Windows path holds no quote), then each argument quoted as above.
std::wstring WindowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace platform
