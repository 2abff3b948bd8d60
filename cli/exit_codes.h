// The exit codes of BrenlowCli, as configuration-management engines read them.
#pragma once

namespace cli {

inline constexpr int kOk = 0;                    // latest revision; or (outside Windows) restart started
inline constexpr int kUsageError = 2;            // unknown or missing arguments
inline constexpr int kUpgradeNeeded = 10;        // check: disk 0 carries the old revision
inline constexpr int kNoInformation = 20;        // the tool's report could not be read
inline constexpr int kUpgradeFailed = 30;        // the tool did not report "Upgrade completed"
inline constexpr int kAnotherUpgradeRunning = 40;  // the machine-wide upgrade lock is held
inline constexpr int kEndedEarly = 41;             // the keeper was asked to end before the flash
inline constexpr int kLockUnusable = 50;           // the upgrade lock's place cannot be used; try later
inline constexpr int kOnBattery = 60;              // on battery power; nothing was started
inline constexpr int kPackageInvalid = 70;         // the firmware package failed its check; nothing ran
inline constexpr int kPackageUnchecked = 71;       // the package could not be checked here; nothing ran
inline constexpr int kPackageOlder = 72;  // the package is older than the one last flashed; nothing ran
// Upgraded; the restart is left to the caller. 3010 is the code Windows deployment engines read as
// "restart required"; a POSIX exit status has 8 bits, and 3010 becomes 194 there.
#ifdef _WIN32
inline constexpr int kRestartRequired = 3010;
#else
inline constexpr int kRestartRequired = 3010 % 256;
#endif
// Upgraded (or an upgrade awaited its restart) and `upgrade --restart` started the restart. 1641 is
// the code Windows deployment engines read as "restart initiated" (they then neither restart the
// machine themselves nor count a failure); elsewhere 0.
#ifdef _WIN32
inline constexpr int kRestartStarted = 1641;
#else
inline constexpr int kRestartStarted = kOk;
#endif

}  // namespace cli
