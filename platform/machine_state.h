// The machine's own state that the programs keep between runs and between boots (the record of the
// last firmware flash), in a place that only root / administrators can write.
//
// POSIX: /var/lib/upgrade-fw-info-tools, made 0755 by root when missing. BRENLOW_STATE_DIR names
// another folder; when it is unset and BRENLOW_LOCK_DIR is set, that folder is used (the tests give
// each machine they stand up one folder). As for the lock's folder, root does not use a folder that
// is a link, is not root's or can be written by others, nor a file that is a link or not a regular
// file; a caller that is not root uses the folder as given and only reads.
// Windows: %ProgramData%\Upgrade FW Info Tools (the log file's folder, with its security); only an
// elevated run writes there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct StateFileRead {
    enum class Outcome {
        Read,     // text holds the file
        Missing,  // there is no such file (or no folder yet)
        Failed,   // the place or the file cannot be used; problem says why
    };
    Outcome outcome = Outcome::Missing;
    std::string text;
    std::string problem;
};

// The most a state file may hold; a larger one is not read.
inline constexpr size_t kStateFileLimit = size_t{1} << 20;

// Reads the state file `name` (a plain file name) whole. Never blocks on what it finds there.
StateFileRead ReadStateFile(const std::string& name);

// Replaces the state file `name` whole with `text`: a new file beside it, renamed over it, so that a
// reader sees the old or the new file, never a part. `durable`: the file and the folder are
// flushed to disk before this returns (a record that must survive a power loss). False, with
// `problem` saying why, when it could not be written.
bool WriteStateFile(const std::string& name, std::string_view text, bool durable, std::string* problem = nullptr);

// Writes `text` over the start of the state file `name` in place, padded with blanks to the file's
// size, and flushes it to disk: for when no new file can be made (a full disk), over a file made
// large enough beforehand. False, with why, when the file is missing or too small, or the write
// fails. A power loss during it may leave a mix of the old and the new text.
bool RewriteStateFileInPlace(const std::string& name, std::string_view text, std::string* problem = nullptr);

// The state folder itself, made when missing, as a place for files only this program may change
// (the checked copies of the firmware package); nothing, with `problem`, when it cannot be used.
std::optional<std::filesystem::path> StateFolder(std::string* problem);

}  // namespace platform
