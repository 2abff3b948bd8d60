#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>

#include "platform/log_file.h"

namespace platform {

std::filesystem::path MachineLogFile() {
    PWSTR data = nullptr;
    std::filesystem::path file;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data))) {
        file = std::filesystem::path(data) / L"Upgrade FW Info Tools" / L"Brenlow.log";
    }
    CoTaskMemFree(data);
    return file;
}

bool AppendToLogFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Append-only access: every write lands at the file's current end, also with other writers.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string LogTimestamp() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    TIME_ZONE_INFORMATION zone;
    DWORD kind = GetTimeZoneInformation(&zone);
    long bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias
                             : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias : 0);
    long east = -bias;  // minutes east of UTC
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u %c%02ld%02ld", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds, east < 0 ? '-' : '+',
                  (east < 0 ? -east : east) / 60, (east < 0 ? -east : east) % 60);
    return text;
}

}  // namespace platform
