// Pictures and other apps: one window read by a vision model (in memory, no
// file), and a found or drawn picture pasted at the cursor of an article.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/paste.h"
#include "capture/screen_look.h"
#include "capture/screen_look_images.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/look_picture.h"
#include "models/openai.h"
#include "platform/image.h"

namespace screen_look {
namespace {

constexpr std::string_view kReadSystem =
    "You write down what one window on a person's computer shows, so that their assistant can answer from it. Be "
    "exact and complete. Never guess at what is cut off or blurred, and never add anything that is not there. Reply "
    "in this order: a first line \"APP: <app>; OPEN: <what is open, e.g. the conversation's name, the document's "
    "title>.\"; then the main content in full, word for word, in reading order (for a chat app every visible message, "
    "oldest first, one per line as \"<sender or Me>: <text> (<time if shown>)\", the person's own messages as "
    "\"Me\"); then \"CHAT LIST:\" with each visible row as \"<name>: <last message> (<time>) [unread count if "
    "shown]\"; then \"OTHER:\" with buttons, headers or anything else that matters, briefly. Plain text only.";

constexpr std::string_view kHouseStyle =
    "Flat editorial illustration: clean vector shapes, generous white space, one calm composition centred in a wide "
    "16:9 frame. Limited palette: sky blue #346FEE, deep navy #14204A, soft grey and warm off-white, nothing else. "
    "Show the idea with simple everyday objects, abstract shapes and arrows, like a magazine spot illustration. No "
    "robots, no humanoid AI, no glowing eyes, no faces, no people, no screens full of code, no text, letters, numbers, "
    "logos or watermarks.";

constexpr std::string_view kPickSystem =
    "Pick the one photo that best fits a picture someone wants in their article, from the titles given. It must show "
    "what is described, not merely share a word. Respond with JSON only: {\"pick\": <its number, or 0 when none fits>}";

double number_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}
std::string string_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

struct Picture {
  std::string bytes;
  std::optional<std::string> credit;
};

Result<Picture> find_photo(std::string_view words, std::string_view description) {
  auto token = backend::session_token();
  if (!token) return fail("not signed in");
  const std::string base = backend::base_url();
  auto reply = TRY(search_images(base, *token, text::trim(words)));
  std::vector<nlohmann::json> kept;
  if (auto it = reply.find("images"); it != reply.end() && it->is_array())
    for (const auto& img : *it) {
      if (!img.is_object()) continue;
      const double w = number_of(img, "width"), h = number_of(img, "height");
      if (w >= 1000 && w > 1.15 * h) kept.push_back(img);
      if (kept.size() == 8) break;
    }
  if (kept.empty()) return fail("nothing wide enough");
  std::string list;
  for (size_t i = 0; i < kept.size(); ++i) list += fmt::format("{}. {}\n", i + 1, string_of(kept[i], "title"));
  auto answer = TRY(openai::generate_json(kPickSystem, fmt::format("THE PICTURE THEY WANT: {}\n\nPHOTOS:\n{}", description, list),
                                          "image_pick"));
  const size_t a = answer.find('{');
  const size_t b = answer.rfind('}');
  const size_t from = a == std::string::npos ? 0 : a;
  const size_t to = b == std::string::npos ? answer.size() : b + 1;
  const std::string span = to > from ? answer.substr(from, to - from) : "{}";
  auto parsed = nlohmann::json::parse(span, nullptr, false);
  auto pick = parsed.is_object() ? parsed.find("pick") : parsed.end();
  if (!parsed.is_object() || pick == parsed.end() || !pick->is_number_integer() || pick->get<int64_t>() < 1 ||
      pick->get<int64_t>() > static_cast<int64_t>(kept.size()))
    return fail("none fits");
  const auto& chosen = kept[static_cast<size_t>(pick->get<int64_t>() - 1)];
  Picture p;
  p.bytes = TRY(fetch_image(base, *token, string_of(chosen, "url")));
  std::vector<std::string> parts;
  for (const char* k : {"credit", "licence"})
    if (auto it = chosen.find(k); it != chosen.end() && it->is_string() && !it->get<std::string>().empty())
      parts.push_back(it->get<std::string>());
  std::string credit;
  for (size_t i = 0; i < parts.size(); ++i) credit += (i ? ", " : "") + parts[i];
  if (!credit.empty()) p.credit = credit;
  return p;
}

std::string picture_job(std::optional<std::string> app, std::string description, std::string kind, std::string words) {
  std::optional<Picture> picture;
  if (kind == "photo" && !text::trim(words).empty()) {
    auto photo = find_photo(words, description);
    if (photo) picture = std::move(*photo);
    else vlog::info("look", "no photo for \"{}\": {}; making an illustration", vlog::content(words),
                   photo.error());
  }
  if (!picture) {
    auto drawn = make_picture(fmt::format("{}. {}", text::trim(description), kHouseStyle));
    if (!drawn) {
      vlog::info("look", "picture not made: {}", drawn.error());
      return "I couldn't make the picture just now. Please ask me again.";
    }
    picture = Picture{std::move(*drawn), std::nullopt};
  }
  const std::string label = app.value_or("that app");
  auto win = bring_to_front(app);
  if (!win) return typing_outcome_reply(win.error(), label);
  if (focus_is_password()) return typing_outcome_reply(PasswordField{}, label);
  if (focused_box_state().second > 0) return typing_outcome_reply(SelectionWouldBeReplaced{}, win->owner_name);
  if (!paste::paste_picture(picture->bytes))
    return fmt::format("I have the picture but couldn't paste it into {}.", win->owner_name);
  vlog::info("look", "pasted a {} into {}", picture->credit ? "photo" : "picture", win->owner_name);
  if (picture->credit)
    return fmt::format("The photo is in at the cursor. It's {}; put that in its caption. Nothing is posted.", *picture->credit);
  return fmt::format("The picture is in {} at the cursor. Nothing is posted.", win->owner_name);
}

}  // namespace

std::string_view read_system() { return kReadSystem; }

Result<WindowText> read_window_picture() {
  auto win = window_of_app();
  if (!win) return fail("I couldn't find a window behind Quillet to look at.");
  if (auto reason = sensitive_window_reason(*win)) return fail(*reason);
  if (!x11::display_reachable())
    return fail("To look at your screen, Quillet needs to run inside your desktop session, where it can see the X "
                "display.");
  // Taken and shrunk in memory: no picture file is ever written.
  auto pixels = x11::window_picture(win->window_number);
  if (!pixels) return fail("the picture could not be taken");
  auto jpeg = image::jpeg_scaled(*pixels, 1600, 70);
  if (!jpeg || jpeg->size() < 2000) return fail("the picture came out empty");
  const std::string user = fmt::format(
      "The window: {}{}.", win->owner_name, win->title.empty() ? std::string() : fmt::format(", titled \"{}\"", win->title));
  const auto start = std::chrono::steady_clock::now();
  auto reply = openai::chat_with_picture(kReadSystem, user, *jpeg, "screen_read", false);
  if (!reply) {
    vlog::info("look", "reading the picture failed: {}", text::first_chars(reply.error(), 200));
    return fail("I couldn't read your screen just now.");
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  vlog::info("look", "read {} ({} KB picture) in {} ms: {} chars", win->owner_name, jpeg->size() / 1024, ms,
             reply->size());
  return WindowText{*win, scrub::scrub_outgoing(*reply)};
}

std::string add_image_now(const std::optional<std::string>& app, std::string_view description, std::string_view kind,
                          std::string_view words) {
  return picture_job(app, std::string(description), std::string(kind), std::string(words));
}

void add_image(std::optional<std::string> app, std::string description, std::string kind, std::string words) {
  std::thread([app = std::move(app), description = std::move(description), kind = std::move(kind),
               words = std::move(words)] { tell_user(picture_job(app, description, kind, words)); })
      .detach();
}

}  // namespace screen_look

namespace paste {

bool paste_picture(std::string_view bytes) {
  auto d = screen_look::desk();
  if (!d || !d->clipboard) return false;
  clip::Clipboard& board = *d->clipboard;
  std::lock_guard input(keys::input_lock());
  const clip::Snapshot before = board.snapshot();
  bool pressed = false;
  // Apps take pictures from the clipboard as PNG.
  if (auto rgb = image::decode(bytes))
    if (auto png = image::png(*rgb); png && board.offer({{"image/png", *png}})) pressed = press_command_key(keys::kV);
  // Put back only once the app has fetched the picture (or gave up).
  if (pressed) board.wait_fetched(1200, 3000);
  else screen_look::pause_ms(1200);
  restore_pasteboard(board, before);
  return pressed;
}

}  // namespace paste
