#pragma once
// Pages that are social feeds, assistant chats or document editors.
#include <string_view>

namespace storage {

bool is_work_surface_page(std::string_view page_url, std::string_view window_title);

}  // namespace storage
