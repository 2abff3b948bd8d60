// Loads system libraries by name as the programs do, and prints where each one came from:
//   library_probe.exe <dll>...
// for each name "<name>=<the loaded file>", or "<name>=none". netapi32 and userenv are reached by a
// call of theirs (an import, as the toolkit has them); any other name is loaded with LoadLibraryW,
// as the toolkit loads uxtheme.dll. Built twice: library_probe with the programs' protection
// (platform/win32/library_search_win32.cpp, delay-loaded imports), library_probe_unprotected with
// plain imports and the system's default search, to show what a planted DLL does to a program
// without it.
#include <windows.h>
#include <lm.h>
#include <userenv.h>

#include <cstdio>
#include <string>

namespace {

void Show(const wchar_t* name, HMODULE module) {
    wchar_t file[MAX_PATH] = L"none";
    if (module) GetModuleFileNameW(module, file, MAX_PATH);
    std::wprintf(L"%ls=%ls\n", name, file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring name = argv[i];
        if (name == L"netapi32.dll") {
            NetApiBufferFree(nullptr);
        } else if (name == L"userenv.dll") {
            DWORD size = 0;
            GetProfilesDirectoryW(nullptr, &size);
        } else {
            LoadLibraryW(name.c_str());
        }
        Show(name.c_str(), GetModuleHandleW(name.c_str()));
    }
    std::fflush(stdout);
    return 0;
}
