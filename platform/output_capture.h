// What a tool run keeps of the program's output, and what it learns from all of it.
//
// A run keeps at most a fixed amount of the output (kKeptOutputLimit, far above any real report):
// past it the output is still read to its end, so that the program is never blocked on a full
// pipe, but it is counted and discarded. A marker text is searched for in everything the program
// wrote, kept or not, as it streams past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_decode.h"

namespace platform {

// 128 MiB: a firmware report is a few hundred bytes; a capture benchmark of 64 MiB stays whole.
inline constexpr size_t kKeptOutputLimit = size_t{128} << 20;

class OutputCapture {
public:
    // decode: decode in the system's character set (else keep the raw bytes). marker: searched in
    // the raw bytes (every supported character set writes ASCII letters as ASCII bytes); empty:
    // nothing is searched.
    OutputCapture(bool decode, size_t keepAtMost, std::string_view marker);

    // Takes the next piece of output. As with TextDecoder::feed, returns how many of the piece's
    // last bytes were kept back; the caller gives them again at the start of the next piece.
    size_t feed(std::string_view piece);
    // Takes the last piece; afterwards the results below are final.
    void finish(std::string_view last);

    std::string takeText() { return std::move(text_); }
    bool cut() const noexcept { return cut_; }
    uint64_t totalBytes() const noexcept { return total_; }
    bool markerFound() const noexcept { return found_; }

private:
    void search(std::string_view fresh);
    void keep(std::string_view piece, bool final, size_t& keptBack);

    std::optional<TextDecoder> decoder_;
    size_t limit_;
    std::string marker_;
    std::string tail_;      // the last marker.size() - 1 bytes seen, for a marker across pieces
    size_t repeated_ = 0;   // bytes at the start of the next piece that were seen already
    size_t taken_ = 0;      // bytes handed to the decoder (or kept raw) so far
    uint64_t total_ = 0;
    bool cut_ = false;
    bool found_ = false;
    std::string text_;
};

}  // namespace platform
