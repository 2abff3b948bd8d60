#include "examples/gallery/Gallery.h"

namespace gallery {

void BuildPlacementSection(const tk::Obj& /*frame*/, const std::string& /*resourceDir*/) {}

}  // namespace gallery
