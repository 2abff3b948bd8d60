// Telling whether a process is still the one that was running, and which boot of the machine this
// is: what a record left by one process tells the others.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// This process, told apart from every other process of this boot, also from a later one that gets
// the same number: its process id and start time ("<pid> <start>").
std::string ThisProcessIdentity();

// The identity of process `pid` (a child this process started); empty when there is none.
std::string ProcessIdentityOf(long long pid);

// Whether the process of `identity` (from ThisProcessIdentity, in this boot) is running now.
bool ProcessRunning(std::string_view identity);

// The identity of this boot of the machine: Linux /proc/sys/kernel/random/boot_id; Windows the
// time the system started. BRENLOW_BOOT_ID_FILE names a file whose first line stands for it when
// it is there, an empty one standing for a boot that cannot be told (the tests, and the restart recorder,
// which starts a "new boot" by writing there).
std::string BootIdentity();

// Whether two boot identities name the same boot (Windows: start times a few seconds apart). An
// unknown identity (empty) counts as the same boot: never as another.
bool SameBoot(std::string_view a, std::string_view b);

// The program file this process runs, to start it again in another mode: Linux /proc/self/exe (the
// very file, even when its name has changed since), Windows the module's own path.
std::filesystem::path ThisExecutable();

// The real path of the program file this process runs, every link resolved (Linux: what
// /proc/self/exe names; Windows: the module's own path); empty when it cannot be told (Linux: the
// file was deleted or replaced since it started).
std::filesystem::path ThisExecutableRealPath();

// Gives this process its program file's name where the system lists processes (Linux: the command
// name that ps, top and the journal's _COMM show, which a start through /proc/self/exe makes
// "exe"); nothing on Windows, where a process has its file's name.
void ShowProgramName();

}  // namespace platform
