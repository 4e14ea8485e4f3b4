#pragma once
// Pictures of the formats gdk-pixbuf's loaders read (HEIC, TIFF, BMP, PNG,
// ...) turned into JPEG bytes, all in memory: no helper program, no
// temporary file.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace picture {

// The most pixels a picture may have: it is held decoded, more than once.
inline constexpr int64_t kMostPixels = 50'000'000;
// to_jpeg's failure for a picture that declares more.
inline constexpr std::string_view kTooLarge = "the picture is larger than 50 megapixels";

// The picture in `bytes` as JPEG at full size; transparent parts become
// white. Fails (with the loader's own words) when no loader can read it,
// and with kTooLarge, before decoding it, when it is too large.
Result<std::string> to_jpeg(std::string_view bytes, int quality = 90);

}  // namespace picture
