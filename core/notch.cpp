#include "core/notch.h"

#include "core/json.h"

namespace notch {

// placeholder: the notch window owns the payload of "notch-notify"; until it
// exists this sends the kind, title and text and nothing more.
void notify(const EmitFn& emit, std::string_view kind, std::string_view title, std::string_view text) {
  if (!emit) return;
  jsonx::ordered_json payload;
  payload["kind"] = kind;
  payload["title"] = title;
  payload["text"] = text;
  emit("notch-notify", jsonx::dump(payload));
}

}  // namespace notch
