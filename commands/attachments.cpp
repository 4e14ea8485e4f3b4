// read_attachment on the blocking pool: reading a picture's text takes
// Tesseract a second or more.
#include "commands/attachments.h"

#include "commands/registry.h"
#include "core/base64.h"
#include "platform/attachment_text.h"

namespace commands {

Result<std::string> read_attachment(std::string_view name, std::string_view bytes_b64) {
  auto bytes = base64::decode(bytes_b64);
  if (!bytes) return fail("Nimbo could not read {}: the page sent it broken. Attach it again.", name);
  return attachment_text::read(name, *bytes);
}

void register_attachments(Registry& r) {
  using S = std::string;
  r.add(
      "read_attachment", Exec::blocking, [](S name, S b64) { return read_attachment(name, b64); },
      arg<S>("name"), arg<S>("bytesB64"));
}

}  // namespace commands
