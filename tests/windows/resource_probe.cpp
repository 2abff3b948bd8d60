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
//   resource_probe junction <link> <target>
//                                    makes the folder <link> a junction (a mount point) to the
//                                    folder <target>, as any user may where they can make a folder;
//                                    prints "junction=made", or "junction=unsupported <error>"
//                                    (exit 3) where the system cannot
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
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

int Junction(const wchar_t* link, const wchar_t* target) {
    wchar_t full[MAX_PATH];
    if (!GetFullPathNameW(target, MAX_PATH, full, nullptr) || !CreateDirectoryW(link, nullptr)) {
        std::printf("junction=unsupported %lu\n", GetLastError());
        return 3;
    }
    HANDLE folder = CreateFileW(link, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The mount point's reparse data: the NT path to substitute, then the name to print.
    std::wstring substitute = std::wstring(L"\\??\\") + full, print = full;
    std::vector<wchar_t> names(substitute.begin(), substitute.end());
    names.push_back(L'\0');
    names.insert(names.end(), print.begin(), print.end());
    names.push_back(L'\0');
    const WORD header = 8;  // the four name offsets and lengths
    std::vector<BYTE> data(8 + header + names.size() * sizeof(wchar_t));
    auto put = [&](size_t at, DWORD value, size_t bytes) { std::memcpy(&data[at], &value, bytes); };
    put(0, IO_REPARSE_TAG_MOUNT_POINT, 4);
    put(4, static_cast<DWORD>(header + names.size() * sizeof(wchar_t)), 2);
    put(8, 0, 2);
    put(10, static_cast<DWORD>(substitute.size() * sizeof(wchar_t)), 2);
    put(12, static_cast<DWORD>((substitute.size() + 1) * sizeof(wchar_t)), 2);
    put(14, static_cast<DWORD>(print.size() * sizeof(wchar_t)), 2);
    std::memcpy(&data[16], names.data(), names.size() * sizeof(wchar_t));
    DWORD returned = 0;
    bool made = folder != INVALID_HANDLE_VALUE &&
                DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                                0, &returned, nullptr);
    DWORD error = GetLastError();
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (!made) {
        RemoveDirectoryW(link);
        std::printf("junction=unsupported %lu\n", error);
        return 3;
    }
    std::printf("junction=made\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"resources") return Resources(argv[2]);
    if (argc == 5 && std::wstring(argv[1]) == L"console") return Console(argv[2], _wtoi(argv[3]), Utf8(argv[4]));
    if (argc == 4 && std::wstring(argv[1]) == L"junction") return Junction(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: resource_probe resources <exe> | console <exe> <seconds> <text> | junction <link> <target>\n");
    return 2;
}
