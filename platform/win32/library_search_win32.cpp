// System libraries from the system folder only, never from the program's folder or the current
// directory: a DLL that someone drops beside the program must not run inside it (the programs run as
// administrator). Compiled into every executable that links the platform layer or the toolkit.
//
// - The executables import only "known DLLs" directly (kernel32, user32, advapi32, ...: the system
//   takes them from the system folder whatever the search order) and Common Controls 6, which
//   their manifest takes from the system's side-by-side store. The others the toolkit needs
//   (netapi32, userenv) are delay-loaded (cmake/DelayLoad.cmake): nothing is looked for by name
//   before the program's own code runs.
// - That code starts with the TLS callback below, which the loader calls before the C runtime
//   starts and before any constructor: from then on every load by name (the toolkit's uxtheme.dll,
//   what a system DLL loads in turn) searches the system folder only.
// - A delay-loaded DLL is loaded by the hook below from the system folder, with its dependencies.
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
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;
}
