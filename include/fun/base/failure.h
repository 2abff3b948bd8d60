/// @file
/// The base of the one family of failures that the toolkit layer and the form runtime let reach a
/// form: tk::Error (the toolkit refused a call) and the runtime's own Fun::Error and Fun::FileError
/// (fun/failure.h) all derive from Fun::Failure, so that a form catches them all in one place.
/// Both layers stand on this header; it depends on nothing.
#pragma once

namespace Fun {

/// The base of the family. It is not a std::exception itself (each member is one through its own
/// standard base), so it only gives the message.
class Failure {
public:
    virtual ~Failure() = default;
    /// The failure's message.
    virtual const char* what() const noexcept = 0;

protected:
    /// Made, copied and assigned only as a part of its members.
    ///@{
    Failure() = default;
    Failure(const Failure&) = default;
    Failure& operator=(const Failure&) = default;
    ///@}
};

}  // namespace Fun
