// Pages that are social feeds, assistant chats or document editors.
#include "storage/events/work_surface.h"

namespace storage {

// placeholder: the procedures store decides which pages are work surfaces.
bool is_work_surface_page(std::string_view, std::string_view) { return false; }

}  // namespace storage
