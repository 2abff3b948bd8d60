/// @file
/// The one family of the runtime's failures: every error that a runtime operation lets reach its
/// caller is a Fun::Failure, so that a form can catch them all in one place:
///
///   try { Fun::SetImage("Form", "Label_1", path); } catch (const Fun::Failure& e) { show(e.what()); }
///
/// Each member is also a std::exception (exactly one, so catching std::exception keeps working) and
/// keeps the type that callers caught before:
///   - tk::Error (fun/tk/interp.h): the toolkit refused a call; the message is Tcl's;
///   - Fun::Error: the runtime's own errors (a failed conversion, a malformed style file, an image that
///     cannot be shown, an element that is not a widget);
///   - Fun::FileError: the file system refused (no permission, not a directory, no room); it is a
///     std::system_error with the errno-style code, and its message names the path.
/// Memory exhaustion (std::bad_alloc) stays outside the family.
///
/// The base, Fun::Failure, lies below both layers (fun/base/failure.h), so that the toolkit layer's error
/// joins the family without reaching up into the runtime.
#pragma once

#include <stdexcept>
#include <system_error>

#include "fun/base/failure.h"

namespace Fun {

/// The runtime's own errors.
class Error : public std::runtime_error, public Failure {
public:
    using std::runtime_error::runtime_error;
    /// The message.
    const char* what() const noexcept override { return std::runtime_error::what(); }
};

/// A failure of the file system, with the operating system's reason as an errno-style code
/// (std::generic_category on every platform).
class FileError : public std::system_error, public Failure {
public:
    using std::system_error::system_error;
    /// The same error, as a member of the runtime's family.
    explicit FileError(const std::system_error& from) : std::system_error(from) {}
    /// The message, naming the path.
    const char* what() const noexcept override { return std::system_error::what(); }
};

}  // namespace Fun
