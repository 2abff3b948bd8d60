/*
 * Each piece takes two paths: search counts it and looks for the marker in the raw bytes, while
 * keep stores or decodes it up to the limit. They meet in repeated_: bytes the decoder kept back
 * come again with the next piece, to be decoded then but not counted or searched twice. Decoded
 * text reaches text_ only at the cut or in finish.
 */
#include "platform/output_capture.h"

#include <algorithm>

namespace platform {

OutputCapture::OutputCapture(bool decode, size_t keepAtMost, std::string_view marker)
    : limit_(keepAtMost), marker_(marker) {
    if (decode) decoder_.emplace(SystemTextDecoder());
}

void OutputCapture::search(std::string_view fresh) {
    total_ += fresh.size();
    if (found_ || marker_.empty() || fresh.empty()) return;
    const size_t m = marker_.size();
    // A marker that starts in the tail and ends in the fresh bytes.
    if (!tail_.empty()) {
        std::string seam = tail_;
        // With at most m - 1 bytes from either side, a match here must span both pieces.
        seam.append(fresh.substr(0, m - 1));
        if (seam.find(marker_) != std::string::npos) {
            found_ = true;
            return;
        }
    }
    if (fresh.find(marker_) != std::string_view::npos) {
        found_ = true;
        return;
    }
    if (fresh.size() >= m - 1) {
        tail_.assign(fresh.substr(fresh.size() - (m - 1)));
    } else {
        // A short piece extends the old tail: for a 5-byte marker, "wxyz" then "ab" leaves "yzab".
        tail_.append(fresh);
        if (tail_.size() > m - 1) tail_.erase(0, tail_.size() - (m - 1));
    }
}

void OutputCapture::keep(std::string_view piece, bool final, size_t& keptBack) {
    keptBack = 0;
    if (cut_) return;
    if (taken_ + piece.size() > limit_) {
        // The rest of the output is counted and searched, never kept.
        std::string_view allowed = piece.substr(0, limit_ - taken_);
        cut_ = true;
        taken_ = limit_;
        if (decoder_) {
            text_ = decoder_->finish(allowed);
        } else {
            text_.append(allowed);
        }
        return;
    }
    if (decoder_) {
        if (final) {
            text_ = decoder_->finish(piece);
        } else {
            keptBack = decoder_->feed(piece);
        }
    } else {
        text_.append(piece);
    }
    // Bytes kept back come again, so they count later: 10 bytes with 2 kept back add 8.
    taken_ += piece.size() - keptBack;
}

size_t OutputCapture::feed(std::string_view piece) {
    search(piece.substr(std::min(repeated_, piece.size())));
    size_t keptBack = 0;
    keep(piece, false, keptBack);
    repeated_ = keptBack;
    return keptBack;
}

void OutputCapture::finish(std::string_view last) {
    search(last.substr(std::min(repeated_, last.size())));
    repeated_ = 0;
    size_t keptBack = 0;
    keep(last, true, keptBack);
}

}  // namespace platform
