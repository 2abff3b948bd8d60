/// @file
/// A Tk photo image made from RGBA pixels through the C API (no encoded text on the way), deleted when
/// the last copy of its handle lets go.
#pragma once

#include <memory>
#include <string>

#include "fun/tk/obj.h"

namespace tk {

/// A Tk photo image, deleted when its last holder (copies share it) lets go.
class Photo {
public:
    /// No image.
    Photo() noexcept = default;
    /// A new photo image of width x height pixels from rows of RGBA bytes (4 a pixel, rows without
    /// padding, top row first); throws tk::Error when the toolkit cannot make it.
    static Photo FromRgba(const unsigned char* pixels, int width, int height);

    /// Whether it holds an image.
    explicit operator bool() const noexcept { return state_ != nullptr; }
    /// The image's name, as widgets' -image option takes it; "" for no image.
    const std::string& name() const noexcept;
    /// The name as a Tcl value.
    Obj obj() const { return Obj(name()); }

    /// Two handles are equal when they hold the same image.
    friend bool operator==(const Photo& a, const Photo& b) noexcept { return a.state_ == b.state_; }

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tk
