// The platform layer reports the file system's failures as std::system_error; the runtime hands
// them on as Fun::FileError, the same error in the runtime's family.
#pragma once

#include <system_error>
#include <utility>

#include "fun/failure.h"

namespace Fun {

// Runs fn and gives its result; a std::system_error out of it leaves as a Fun::FileError.
template <class Fn>
decltype(auto) WithFileErrors(Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (const FileError&) {
        throw;
    } catch (const std::system_error& e) {
        throw FileError(e);
    }
}

}  // namespace Fun
