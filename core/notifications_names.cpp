#include "core/notifications_names.h"

#include <array>
#include <string>

#include "core/text.h"

namespace notifications {

namespace {
constexpr std::array<std::string_view, 33> kAttachmentExtensions = {
    "pdf", "doc", "docx", "xls", "xlsx", "ppt",  "pptx", "csv", "txt", "rtf", "pages",
    "numbers", "key", "zip", "rar", "7z",  "jpg",  "jpeg", "png", "gif", "heic", "webp",
    "mp3", "m4a", "wav", "ogg", "opus", "mp4", "mov", "avi", "mkv", "apk", "dmg"};
}  // namespace

bool is_attachment_name(std::string_view word) {
  size_t dot = word.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = word.substr(dot + 1);
  if (ext.empty() || ext.size() > 32) return false;
  std::string lower = text::to_lower(ext);
  for (std::string_view e : kAttachmentExtensions) {
    if (lower == e) return true;
  }
  return false;
}

}  // namespace notifications
