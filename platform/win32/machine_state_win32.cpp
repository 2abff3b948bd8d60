// The machine's state files in the program's folder in %ProgramData% (platform/machine_state.h), the
// log file's folder with its security: a folder that only SYSTEM and the Administrators may
// change, never a reparse point; files made with their own security, never followed through a
// reparse point, replaced whole by a rename.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/log_file.h"
#include "platform/machine_state.h"
#include "platform/win32/protected_folder.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

using win32::Describe;
using win32::Handle;

std::filesystem::path Directory() {
    for (const wchar_t* name : {L"BRENLOW_STATE_DIR", L"BRENLOW_LOCK_DIR"}) {
        const wchar_t* chosen = _wgetenv(name);
        if (chosen && *chosen) return std::filesystem::path(chosen).lexically_normal();
    }
    return MachineLogFile().parent_path();
}

std::string Shown(const std::filesystem::path& path) { return win32::ToUtf8(path.wstring()); }

// A plain file name: nothing that leads out of the folder or names a stream.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

StateFileRead ReadStateFile(const std::string& name) {
    StateFileRead read;
    const std::filesystem::path directory = Directory();
    const std::filesystem::path path = directory / win32::ToWide(name);
    if (directory.empty() || !PlainName(name)) {
        read.outcome = StateFileRead::Outcome::Failed;
        read.problem = "no place for " + name;
        return read;
    }
    Handle folder(win32::OpenProgramFolder(directory, false, read.problem));
    if (!folder.valid()) {
        read.outcome = read.problem.empty() ? StateFileRead::Outcome::Missing : StateFileRead::Outcome::Failed;
        return read;
    }
    // Shared with every other reader and with the writer's rename; a reparse point is opened as
    // itself (and refused), never followed.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return read;
        read.outcome = StateFileRead::Outcome::Failed;
        read.problem = Shown(path) + ": " + Describe(error);
        return read;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    read.outcome = StateFileRead::Outcome::Failed;
    if (read.problem = win32::WhatIsWrong(file.get(), Shown(path), false, &info); !read.problem.empty()) return read;
    const ULONGLONG size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > kStateFileLimit) {
        read.problem = Shown(path) + " is too large";
        return read;
    }
    read.text.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < read.text.size()) {
        DWORD n = 0;
        if (!ReadFile(file.get(), read.text.data() + done, static_cast<DWORD>(read.text.size() - done), &n, nullptr)) {
            read.problem = Shown(path) + ": " + Describe(GetLastError());
            read.text.clear();
            return read;
        }
        if (n == 0) break;
        done += n;
    }
    read.text.resize(done);
    read.outcome = StateFileRead::Outcome::Read;
    return read;
}

bool WriteStateFile(const std::string& name, std::string_view text, bool durable, std::string* problem) {
    auto fail = [&](std::string reason) {
        if (problem) *problem = std::move(reason);
        return false;
    };
    const std::filesystem::path directory = Directory();
    if (directory.empty() || !PlainName(name)) return fail("no place for " + name);
    const std::filesystem::path path = directory / win32::ToWide(name);
    // An unelevated run could only make a folder that elevated runs would then refuse, and may not
    // write to one that they made.
    if (!win32::RunsElevated()) return fail(Shown(path) + " is written only by a run as administrator");
    win32::Security fileSecurity(win32::kFileSecurity);
    if (!fileSecurity.valid()) return fail("no security for " + Shown(path));
    std::string unusable;
    Handle folder(win32::OpenProgramFolder(directory, true, unusable));
    if (!folder.valid()) return fail(unusable);

    const std::filesystem::path temporary =
        directory / (L"." + win32::ToWide(name) + L"." + std::to_wstring(GetCurrentProcessId()) + L".new");
    DeleteFileW(temporary.c_str());  // one that a keeper which died left behind
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, fileSecurity.attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return fail(Shown(path) + ": " + Describe(GetLastError()));
    auto failAndRemove = [&](DWORD error) {
        file.reset();
        DeleteFileW(temporary.c_str());
        return fail(Shown(path) + ": " + Describe(error));
    };
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(file.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr)) {
            return failAndRemove(GetLastError());
        }
        if (n == 0) return failAndRemove(ERROR_HANDLE_DISK_FULL);
        done += n;
    }
    if (durable && !FlushFileBuffers(file.get())) return failAndRemove(GetLastError());
    file.reset();
    // A reader has the old file open for a moment (it shares its deletion): the rename is tried
    // again for a little while.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!MoveFileExW(temporary.c_str(), path.c_str(), flags)) {
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            std::chrono::steady_clock::now() >= until) {
            DeleteFileW(temporary.c_str());
            return fail(Shown(path) + ": " + Describe(error));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool RewriteStateFileInPlace(const std::string& name, std::string_view text, std::string* problem) {
    auto fail = [&](std::string reason) {
        if (problem) *problem = std::move(reason);
        return false;
    };
    const std::filesystem::path directory = Directory();
    if (directory.empty() || !PlainName(name)) return fail("no place for " + name);
    const std::filesystem::path path = directory / win32::ToWide(name);
    if (!win32::RunsElevated()) return fail(Shown(path) + " is written only by a run as administrator");
    std::string unusable;
    Handle folder(win32::OpenProgramFolder(directory, false, unusable));
    if (!folder.valid()) return fail(unusable.empty() ? Shown(directory) + ": missing" : unusable);
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH,
                            nullptr));
    if (!file.valid()) return fail(Shown(path) + ": " + Describe(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (std::string wrong = win32::WhatIsWrong(file.get(), Shown(path), false, &info); !wrong.empty()) {
        return fail(wrong);
    }
    const ULONGLONG size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size < text.size() || size > kStateFileLimit)
        return fail(Shown(path) + ": the text does not fit in place");
    // The whole file, padded with blanks to its size: no cluster is added, so a full disk takes it.
    std::string whole(text);
    whole.resize(static_cast<size_t>(size), ' ');
    size_t done = 0;
    while (done < whole.size()) {
        DWORD n = 0;
        if (!WriteFile(file.get(), whole.data() + done, static_cast<DWORD>(whole.size() - done), &n,
                       nullptr)) {
            return fail(Shown(path) + ": " + Describe(GetLastError()));
        }
        if (n == 0) return fail(Shown(path) + ": " + Describe(ERROR_HANDLE_DISK_FULL));
        done += n;
    }
    if (!FlushFileBuffers(file.get())) return fail(Shown(path) + ": " + Describe(GetLastError()));
    return true;
}

std::optional<std::filesystem::path> StateFolder(std::string* problem) {
    const std::filesystem::path directory = Directory();
    std::string why;
    if (directory.empty()) {
        *problem = "no place for the state folder";
        return std::nullopt;
    }
    // An elevated run makes it when missing, with its security (and moves aside what another user
    // put under its name); any other run takes it only as an elevated run made it.
    Handle folder(win32::OpenProgramFolder(directory, win32::RunsElevated(), why));
    if (!folder.valid()) {
        *problem = why.empty() ? Shown(directory) + ": missing" : why;
        return std::nullopt;
    }
    return directory;
}

}  // namespace platform
