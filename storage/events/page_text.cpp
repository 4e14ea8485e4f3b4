// The readable text of a captured page.
#include "storage/events/page_text.h"

#include "core/text.h"

namespace storage {

// placeholder: the window shell owns how page text is cleaned; until then
// only the 600-character bound holds.
std::string clean_page_text(std::string_view text) { return text::first_chars(text::trim(text), 600); }

}  // namespace storage
