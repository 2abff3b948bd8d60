// System libraries from the system folder only, never from the program's folder or the current
// directory: a DLL that someone drops beside the program must not run inside it (the programs run as
// administrator). Compiled into every executable that links the platform layer or the toolkit.
//
// - The executables import only "known DLLs" directly (kernel32, user32, advapi32, ...: the system
//   takes them from the system folder whatever the search order, and so do they their own
//   dependencies). The others (the toolkit's netapi32 and userenv, and Common Controls, whose own
//   start-up loads uxtheme and more by name) are delay-loaded (cmake/DelayLoad.cmake): nothing is
//   looked for by name before the program's own code runs. Common Controls 6 still comes from the
//   system's side-by-side store: the manifest's activation context redirects the delayed load.
// - That code starts with the TLS callback below, which the loader calls before the C runtime
//   starts and before any constructor: from then on every load by name (the toolkit's uxtheme.dll,
//   what a system DLL loads in turn) searches the system folder only.
// - A delay-loaded DLL is loaded by the hook below from the system folder, with its dependencies.
// - The same first code holds the program's own file against being renamed or replaced.
#include <windows.h>
#include <delayimp.h>

#include <string>

namespace {

// kernel32's SetDefaultDllDirectories, where the system has it (every Windows from 8 on, and 7 and
// Vista with their updates).
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFunction DefaultDirectoriesSetter() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                  : nullptr;
}

void NTAPI SearchSystemFolderOnly(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_PROCESS_ATTACH) return;
    if (SetDefaultDllDirectoriesFunction set = DefaultDirectoriesSetter()) {
        set(LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        SetDllDirectoryW(L"");  // at least not the current directory
    }
}

// The program's own file, held open from the first code that runs until the process ends, shared
// for reading only: nobody may rename, replace or change it meanwhile. The flash keeper is this
// program started again from that file (platform::ThisExecutable), so whoever may write the
// program's folder (a zip unpacked in a user's own folders) cannot put another program in its
// place for the keeper's start, which runs with the program's administrator rights. The handle is
// never closed: the system closes it with the process.
void NTAPI HoldProgramFile(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_PROCESS_ATTACH) return;
    static wchar_t name[32768];  // the longest path there is; no allocation before the C runtime
    const DWORD length = GetModuleFileNameW(nullptr, name, sizeof name / sizeof name[0]);
    if (length == 0 || length >= sizeof name / sizeof name[0]) return;
    CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A delay-loaded DLL, from the system folder with what it needs.
FARPROC WINAPI LoadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    std::wstring name;
    for (const char* c = info->szDll; *c; ++c) name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    HMODULE module = nullptr;
    if (DefaultDirectoriesSetter()) {
        module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        wchar_t system[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return nullptr;
        const std::wstring path = std::wstring(system, length) + L"\\" + name;
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    // None: the delay-load helper raises its error (a missing system DLL); it never searches on.
    if (!module) RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 0, nullptr);
    return reinterpret_cast<FARPROC>(module);
}

}  // namespace

// The loader calls the callbacks between the C runtime's markers .CRT$XLA and .CRT$XLZ in order;
// .CRT$XLB comes before the runtime's own.
extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK brenlow_search_system_folder_only =
    SearchSystemFolderOnly;
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK brenlow_hold_program_file = HoldProgramFile;
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;
}
