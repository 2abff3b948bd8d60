#include "tk/options.h"

#include <string>

#include "fun/tk/interp.h"

namespace tk {

bool HasOption(const Obj& widget, std::string_view option) {
    Obj all = Call({widget, "configure"});
    Tcl_Interp* ip = interp();
    int count = 0;
    Tcl_Obj** entries = nullptr;
    if (Tcl_ListObjGetElements(ip, all.get(), &count, &entries) != TCL_OK) ThrowResult();
    for (int i = 0; i < count; ++i) {
        // Each entry starts with the option's name: {-text text Text {} hi}, or a synonym {-bg -background}.
        Tcl_Obj* name = nullptr;
        if (Tcl_ListObjIndex(ip, entries[i], 0, &name) != TCL_OK) ThrowResult();
        if (name == nullptr) continue;
        int length = 0;
        const char* text = Tcl_GetStringFromObj(name, &length);
        if (std::string_view(text, static_cast<size_t>(length)) == option) return true;
    }
    return false;
}

void UnknownOption(std::string_view option) { throw Error("unknown option \"" + std::string(option) + "\""); }

}  // namespace tk
