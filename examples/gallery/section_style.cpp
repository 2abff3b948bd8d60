#include "examples/gallery/Gallery.h"

namespace gallery {

void BuildStyleSection(const tk::Obj& /*frame*/, const std::string& /*resourceDir*/) {}

}  // namespace gallery
