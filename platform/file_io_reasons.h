// The reasons in words that both platforms' whole-file reading and writing give in their errors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_io.h"

namespace platform::reasons {

// A size as "256 MiB", "3.5 GiB".
inline std::string SizeText(std::uint64_t bytes) {
    const bool gib = bytes >= (1ull << 30);
    const std::uint64_t unit = gib ? (1ull << 30) : (1ull << 20);
    const char* name = gib ? "GiB" : "MiB";
    char text[40];
    if (bytes % unit == 0) {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes / unit), name);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / static_cast<double>(unit), name);
    }
    return text;
}

// Why a file is not read whole: its size `size`, or 0 when it grew past the limit while being read.
inline std::string TooLarge(std::uint64_t size) {
    const std::string limit = SizeText(kWholeFileReadLimit);
    return size > 0 ? SizeText(size) + "; a whole-file read takes at most " + limit
                    : "it grew past the " + limit + " a whole-file read takes";
}

// Why an entry that is no file is refused: `kind` is "a named pipe", "a socket", "a device".
inline std::string NotAFile(const char* kind) { return std::string(kind) + ", not a file"; }

}  // namespace platform::reasons
