// The flash keeper: the process that owns one firmware flash from the lock to the record, apart
// from every front end. A front end starts it (the program itself again, in a mode of its own),
// and follows what it tells over its standard output; when the front end ends, the keeper goes on.
//
// In order: the machine-wide lock (waiting while a check holds it; refused while a flash runs); the
// record (refused while a completed flash awaits its restart); the information query once more,
// under the lock (its records go to the log file only); the flash only when the revision still needs
// it; the power rule; the sleep and shutdown inhibitor; the record of the start; the tool, as its
// own child with nothing of those (only its standard streams), its output and standard error read
// to the end; the record of the end and the log; then everything released in reverse order.
//
// What it tells its starter: one JSON object a line ("e" names the event: line, waiting, refused,
// checked, flashing, progress, error, outcome). A starter that has gone or stopped reading never
// slows the flash: the lines wait in memory (progress lines are dropped first) and are given up
// when the starter has gone.
#pragma once

#include <filesystem>
#include <string>

namespace app {

// The option that makes either program the keeper; the program directory follows it.
inline constexpr const char* kKeeperOption = "--flash-keeper";
// After the folder: a package older than the one last flashed is flashed too.
inline constexpr const char* kAllowOlderOption = "--allow-older";

// The keeper's whole work, in the process started for it; returns its exit status.
int KeeperMain(const std::filesystem::path& programDirectory, bool allowOlder = false);

}  // namespace app
