#pragma once
// Pictures of the formats gdk-pixbuf's loaders read (HEIC, TIFF, BMP, PNG,
// ...) turned into JPEG bytes, all in memory: no helper program, no
// temporary file.
#include <string>
#include <string_view>

#include "core/result.h"

namespace picture {

// The picture in `bytes` as JPEG at full size; transparent parts become
// white. Fails (with the loader's own words) when no loader can read it.
Result<std::string> to_jpeg(std::string_view bytes, int quality = 90);

}  // namespace picture
