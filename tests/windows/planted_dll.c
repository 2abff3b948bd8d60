/* A DLL that someone plants beside a program, made to announce itself: loaded into a process, it
 * appends "<its own path>|<the program's path>" to the file PLANTED_DLL_RECORD names. Copied under
 * the names of the system DLLs the programs use (uxtheme.dll, netapi32.dll, userenv.dll), it exports
 * what the toolkit imports of them, so that a program that would take it starts and shows it. */
#include <windows.h>

static void Announce(HINSTANCE self) {
    wchar_t record[1024], dll[MAX_PATH], program[MAX_PATH];
    char line[4 * (2 * MAX_PATH + 2)];
    DWORD n = GetEnvironmentVariableW(L"PLANTED_DLL_RECORD", record, 1024);
    if (n == 0 || n >= 1024) return;
    GetModuleFileNameW(self, dll, MAX_PATH);
    GetModuleFileNameW(NULL, program, MAX_PATH);
    int length = WideCharToMultiByte(CP_UTF8, 0, dll, -1, line, MAX_PATH * 4, NULL, NULL);
    if (length <= 0) return;
    line[length - 1] = '|';
    int more = WideCharToMultiByte(CP_UTF8, 0, program, -1, line + length, MAX_PATH * 4, NULL, NULL);
    if (more <= 0) return;
    line[length + more - 1] = '\n';
    HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, (DWORD)(length + more), &written, NULL);
    CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) Announce(self);
    return TRUE;
}

/* What the toolkit takes from netapi32 and userenv: every call fails. */
__declspec(dllexport) DWORD WINAPI NetApiBufferFree(void* buffer) {
    (void)buffer;
    return ERROR_INVALID_FUNCTION;
}
__declspec(dllexport) DWORD WINAPI NetGetDCName(const wchar_t* server, const wchar_t* domain, BYTE** name) {
    (void)server, (void)domain, (void)name;
    return ERROR_INVALID_FUNCTION;
}
__declspec(dllexport) DWORD WINAPI NetUserGetInfo(const wchar_t* server, const wchar_t* user, DWORD level, BYTE** info) {
    (void)server, (void)user, (void)level, (void)info;
    return ERROR_INVALID_FUNCTION;
}
__declspec(dllexport) BOOL WINAPI GetProfilesDirectoryW(wchar_t* folder, DWORD* size) {
    (void)folder, (void)size;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
