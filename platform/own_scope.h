// Taking a process out of the group of processes that its starter's service or session manager
// ends together: a flash keeper must outlive the stop of the service or the end of the session
// that started it.
#pragma once

#include <string>

namespace platform {

// Linux under systemd: asks systemd (over the system bus; DBUS_SYSTEM_BUS_ADDRESS chooses another)
// for a transient scope unit named `unit` ("<name>.scope") that holds this process, so that
// stopping the unit or the session that started it (a timer's job, an engine's service, a logout
// with KillUserProcesses=yes) leaves it and what it starts alone. Bounded in time. Without a
// system bus or systemd on it: nothing to do, true. False, with why in `note`, when systemd
// refused or did not answer in time. Windows: nothing to do (the keeper leaves its starter's job
// where the job allows it), true.
bool MoveIntoOwnScope(const std::string& unit, const std::string& description, std::string& note);

}  // namespace platform
