/*
 * Turns a block of RGBA bytes into a Tk photo image whose shared State deletes the image when its
 * last holder goes.
 */
#include "fun/tk/photo.h"

#include <tk.h>

#include "fun/tk/interp.h"

namespace tk {

struct Photo::State {
    std::string name;
    Tcl_Interp* interp = nullptr;

    ~State() {
        if (InterpOrNull() != interp) return;
        Obj words[] = {"image", "delete", name};
        Tcl_Obj* objv[] = {words[0].get(), words[1].get(), words[2].get()};
        if (Tcl_EvalObjv(interp, 3, objv, TCL_EVAL_GLOBAL) != TCL_OK) Tcl_ResetResult(interp);
    }
};

Photo Photo::FromRgba(const unsigned char* pixels, int width, int height) {
    Tcl_Interp* ip = interp();
    auto state = std::make_shared<State>();
    // The name is set before interp: if creation throws, interp is still null and the destructor
    // does not try to delete an unnamed image.
    state->name = Call({"image", "create", "photo"}).str();
    state->interp = ip;
    Tk_PhotoHandle handle = Tk_FindPhoto(ip, state->name.c_str());
    if (handle == nullptr) throw Error("photo image \"" + state->name + "\" vanished");
    Tk_PhotoImageBlock block{};
    block.pixelPtr = const_cast<unsigned char*>(pixels);
    block.width = width;
    block.height = height;
    // Rows follow one another without padding: a width of 10 gives 40 bytes per row.
    block.pitch = width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // COMPOSITE_SET replaces the pixels, transparency included, instead of blending them over what
    // is there.
    if (Tk_PhotoPutBlock(ip, handle, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
        ThrowResult();
    Photo photo;
    photo.state_ = std::move(state);
    return photo;
}

const std::string& Photo::name() const noexcept {
    static const std::string kNone;
    return state_ ? state_->name : kNone;
}

}  // namespace tk
