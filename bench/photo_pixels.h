// The RGBA bytes of a photo image, to compare what SetImage shows with a peer's picture.
// Include it last: it brings the toolkit's header, and with it X11's macros.
#pragma once

#include <string>
#include <vector>

#include "fun/tk/interp.h"

#include <tk.h>

inline std::vector<unsigned char> PhotoPixels(const std::string& name) {
    Tk_PhotoHandle handle = Tk_FindPhoto(tk::interp(), name.c_str());
    Tk_PhotoImageBlock block;
    Tk_PhotoGetImage(handle, &block);
    std::vector<unsigned char> rgba(static_cast<size_t>(block.width) * block.height * 4);
    for (int y = 0; y < block.height; ++y) {
        for (int x = 0; x < block.width; ++x) {
            const unsigned char* p = block.pixelPtr + y * block.pitch + x * block.pixelSize;
            for (int c = 0; c < 4; ++c) rgba[(static_cast<size_t>(y) * block.width + x) * 4 + c] = p[block.offset[c]];
        }
    }
    return rgba;
}
