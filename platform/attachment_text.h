#pragma once
// The text of a picture or a PDF attached to a question: a picture's text
// is read with Tesseract (the picture decoded by Leptonica, or by
// gdk-pixbuf's loaders for what Leptonica does not know), a PDF's text
// layer with Poppler. All in memory; no helper program, no temporary file.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace attachment_text {

// More text than this is never shown to the model (its first 150,000
// characters are; a character takes at most four bytes), so no more is kept.
inline constexpr size_t kMostBytes = 4 * 150001;

bool is_pdf(std::string_view bytes);

// The text in `bytes` (a picture, or a PDF when it starts as one), trimmed,
// at most kMostBytes and whole characters. Fails with the sentence to show,
// naming the file by `name`: no text in the picture, no text layer in the
// PDF, a locked or damaged file, a picture that is not one.
Result<std::string> read(std::string_view name, std::string_view bytes);

}  // namespace attachment_text
