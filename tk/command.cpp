/*
 * Makes C++ callables available as Tcl commands: the constructor registers Dispatch with a
 * heap-held State as its client data, and Dispatch runs the callable through InvokeAtBoundary.
 * Either Tcl or the owner can end the registration, so State keeps a token that is null once the
 * command is gone.
 */
#include "fun/tk/command.h"

#include <exception>

#include "fun/tk/interp.h"

namespace tk {

struct Command::State {
    std::string name;
    Fn fn;
    Tcl_Interp* interp = nullptr;
    Tcl_Command token = nullptr;
};

int InvokeAtBoundary(Tcl_Interp* ip, const std::function<Obj()>& call) noexcept {
    try {
        Obj result = call();
        // Tcl_SetObjResult needs an object, so an empty Obj becomes a new empty value.
        Tcl_SetObjResult(ip, result ? result.get() : Tcl_NewObj());
        return TCL_OK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(ip, Obj(std::string_view(e.what())).get());
    } catch (...) {
        Tcl_SetObjResult(ip, Obj("unknown C++ exception").get());
    }
    return TCL_ERROR;
}

namespace {
int Dispatch(ClientData data, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
    auto* state = static_cast<Command::State*>(data);
    return InvokeAtBoundary(
        ip, [&] { return state->fn(std::span<Tcl_Obj* const>(objv + 1, static_cast<size_t>(objc - 1))); });
}

// Runs however the command is deleted, so that the destructor does not use a dead token.
void Forget(ClientData data) { static_cast<Command::State*>(data)->token = nullptr; }

std::string NextName() {
    static unsigned long counter = 0;
    return "::tkcxx::cmd" + std::to_string(++counter);
}
}  // namespace

Command::Command(Fn fn) : Command(NextName(), std::move(fn)) {}

Command::Command(std::string name, Fn fn) : state_(std::make_unique<State>()) {
    state_->name = std::move(name);
    state_->fn = std::move(fn);
    state_->interp = interp();
    state_->token = Tcl_CreateObjCommand(state_->interp, state_->name.c_str(), Dispatch, state_.get(), Forget);
}

Command::~Command() {
    if (!state_ || state_->token == nullptr) return;
    // Deletion calls Forget, which writes to State, so it must happen while state_ is still alive.
    if (InterpOrNull() == state_->interp) Tcl_DeleteCommandFromToken(state_->interp, state_->token);
}

const std::string& Command::name() const { return state_->name; }

}  // namespace tk
