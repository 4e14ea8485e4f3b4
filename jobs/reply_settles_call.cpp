#include "jobs/reply_settles_call.h"

namespace jobs {

// placeholder: the job system's model call; until it exists no model is
// asked and every call fails, so nothing is judged settled.
Result<std::string> reply_settles_call(std::string_view, std::string_view, std::string_view) {
  return fail("no reasoning backend: the reply-settles call is not available yet");
}

}  // namespace jobs
