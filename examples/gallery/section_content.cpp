#include "examples/gallery/Gallery.h"

namespace gallery {

void BuildContentSection(const tk::Obj& /*frame*/, const std::string& /*resourceDir*/) {}

}  // namespace gallery
