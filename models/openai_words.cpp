// What a failed model call says to the user: the gateway's error sentences
// carry the HTTP status and the service's own body, which mean nothing to
// someone reading Settings; the page gets a calm sentence instead, and the
// log keeps the original.
#include "core/text.h"
#include "models/openai.h"

namespace openai {

const std::string_view kSignInFirst =
    "Nimbo needs you to sign in first. Sign in under Settings \u203a Account, or add your own OpenAI key under "
    "Settings \u203a Keys.";

std::string plain(std::string_view error) {
  // "not signed in, so {} cannot run -- sign in under Settings", whatever the purpose.
  if (error.starts_with("not signed in, so ") && error.ends_with(" cannot run -- sign in under Settings"))
    return std::string(kSignInFirst);
  if (error.starts_with("failed to reach OpenAI"))
    return "Nimbo couldn't reach its model just now. Check the internet connection and try again.";
  if (error.starts_with("bad response from OpenAI") || error.starts_with("OpenAI returned no"))
    return "Nimbo's model gave no usable answer just now. Try again in a minute.";
  // "OpenAI returned HTTP 404 Not Found: …", or the embeddings' own.
  int status = text::number_after(error, "OpenAI returned HTTP ");
  if (status == 0) status = text::number_after(error, "embeddings returned HTTP ");
  if (status == 0) return std::string(error);
  if (status == 401 || status == 403)
    return "Nimbo's model didn't accept this computer's sign-in or key. Sign in again under Settings \u203a Account, "
           "or check your own OpenAI key under Settings \u203a Keys.";
  if (status == 404) return "The model Nimbo uses isn't available just now. Try again later.";
  if (status == 408 || status == 429) return "Nimbo's model is busy just now. Try again in a minute.";
  if (status >= 500) return "Nimbo's model had a problem just now. Try again in a minute.";
  return "Nimbo's model couldn't take that request just now. Try again in a minute.";
}

}  // namespace openai
