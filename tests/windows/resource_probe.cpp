// Reads back what a built Windows program carries and how it prints (run under Wine by
// test_wine_package.py).
//   resource_probe resources <exe>   prints "<name>=<value>" lines: the version resource's texts
//                                    and fixed file version, the number of icon groups, then
//                                    "manifest:" and the embedded manifest's text
//   resource_probe console <exe> <seconds> <text>
//                                    starts <exe> in a console of its own, handing it no standard
//                                    streams (as a command prompt starts a window program), ends
//                                    it once <text> shows in the console or after <seconds>, and
//                                    prints what it wrote to that console
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

int Resources(const wchar_t* exe) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoW(exe, 0, size, info.data())) {
        std::printf("error=no version resource\n");
        return 1;
    }
    for (const wchar_t* name : {L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion",
                                L"OriginalFilename"}) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
            std::printf("%s=%s\n", Utf8(name).c_str(), Utf8(value).c_str());
        }
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
        std::printf("fixed=%u.%u.%u.%u\n", unsigned{HIWORD(fixed->dwFileVersionMS)},
                    unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                    unsigned{LOWORD(fixed->dwFileVersionLS)});
    }
    HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        std::printf("error=cannot open the program's resources\n");
        return 1;
    }
    int icons = 0;
    EnumResourceNamesW(
        module, MAKEINTRESOURCEW(14) /* the icon groups */, [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&icons));
    std::printf("icon_groups=%d\n", icons);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* manifests */);
    if (found) {
        const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
        std::printf("manifest:\n%.*s\n", static_cast<int>(SizeofResource(module, found)), text);
    }
    FreeLibrary(module);
    return 0;
}

std::string ConsoleText() {
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO buffer{};
    GetConsoleScreenBufferInfo(screen, &buffer);
    std::string text;
    for (SHORT row = 0; row <= buffer.dwCursorPosition.Y; ++row) {
        std::vector<wchar_t> line(static_cast<size_t>(buffer.dwSize.X) + 1, L'\0');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), buffer.dwSize.X, COORD{0, row}, &read);
        std::string utf8 = Utf8(line.data());
        while (!utf8.empty() && utf8.back() == ' ') utf8.pop_back();
        text += utf8 + "\n";
    }
    CloseHandle(screen);
    return text;
}

int Console(const wchar_t* exe, int seconds, const std::string& until) {
    // The console this probe reads from is a new one; its own output goes on to the caller.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "no console\n");
        return 1;
    }
    // Wide enough that no log line wraps.
    SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), COORD{400, 300});
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + std::wstring(exe) + L"\"";
    if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        std::fprintf(stderr, "cannot start the program (%lu)\n", GetLastError());
        return 1;
    }
    for (int waited = 0; waited < seconds * 10; ++waited) {
        if (ConsoleText().find(until) != std::string::npos) break;
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string text = ConsoleText();
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"resources") return Resources(argv[2]);
    if (argc == 5 && std::wstring(argv[1]) == L"console") return Console(argv[2], _wtoi(argv[3]), Utf8(argv[4]));
    std::fprintf(stderr, "usage: resource_probe resources <exe> | console <exe> <seconds> <text>\n");
    return 2;
}
