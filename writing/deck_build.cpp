// Building a deck in the user's Google Slides, rebuilding one in place, and
// reading the text of a deck. Google requests go one after the other on the
// caller's thread; only the pictures run on threads of their own.
#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "google/google_api.h"
#include "models/endpoints.h"
#include "writing/deck.h"
#include "writing/deck_pictures.h"
#include "writing/deck_requests.h"

namespace deck {
namespace {

using json = nlohmann::json;

constexpr std::string_view kNoSlides = "The deck has no slides.";
constexpr std::string_view kUnknownDeck = "That deck can't be found.";

struct Spec {
  std::string title = "Deck";
  std::string theme = "ember";
  std::string image_style;
  std::vector<Slide> slides;
};

template <class J>
Spec read_spec(const J& spec) {
  Spec s;
  auto text_member = [&](const char* key, std::string& into) {
    if (!spec.is_object()) return;
    auto it = spec.find(key);
    if (it != spec.end() && it->is_string()) into = it->template get<std::string>();
  };
  text_member("title", s.title);
  text_member("theme", s.theme);
  text_member("image_style", s.image_style);
  s.slides = slides_helper(spec);
  return s;
}

std::string presentation_url(std::string_view id, std::string_view rest = "") {
  return fmt::format("{}/v1/presentations/{}{}", endpoints::get().google_slides_api, id, rest);
}

json parsed_or_null(const std::string& body) {
  auto parsed = jsonx::parse_strict(body);
  return parsed ? std::move(*parsed) : json(nullptr);
}

std::optional<std::string> string_at(const json& value, const char* pointer) {
  const auto ptr = json::json_pointer(pointer);
  if (!value.is_object() || !value.contains(ptr) || !value[ptr].is_string()) return std::nullopt;
  return value[ptr].get<std::string>();
}

Result<json> post_batch(const storage::Storage& store, std::string_view id, json requests) {
  return google_sync::request_with_retry(store, "POST", presentation_url(id, ":batchUpdate"),
                                         json{{"requests", std::move(requests)}});
}

// Writes the speaker notes into the slides, paired by position.
Result<void> write_notes(const storage::Storage& store, std::string_view id, const std::vector<Slide>& slides) {
  auto body = google_sync::with_retry(
      store, presentation_url(id, "?fields=slides(objectId,slideProperties(notesPage(notesProperties)))"));
  if (!body) return fail(body.error());
  json answer = parsed_or_null(*body);
  json inserts = json::array();
  if (answer.is_object() && answer.contains("slides") && answer["slides"].is_array()) {
    const json& have = answer["slides"];
    for (size_t i = 0; i < slides.size() && i < have.size(); ++i) {
      auto shape = string_at(have[i], "/slideProperties/notesPage/notesProperties/speakerNotesObjectId");
      if (slides[i].notes.empty() || !shape || shape->empty()) continue;
      inserts.push_back({{"insertText", {{"objectId", *shape}, {"text", slides[i].notes}}}});
    }
  }
  if (!inserts.empty()) (void)post_batch(store, id, std::move(inserts));
  return {};
}

std::string closing_sentence(bool revise, const PictureTally& t, bool dropped) {
  std::string b = revise ? "Updated in your Google Slides" : "Created in your Google Slides";
  if (t.wanted == 0) return b + ".";
  if (dropped) return b + ", without pictures: Google couldn't fetch them.";
  if (t.made == t.wanted) return fmt::format("{} with {} picture{}.", b, t.wanted, t.wanted == 1 ? "" : "s");
  if (!t.first_error) return fmt::format("{} with {} of {} pictures.", b, t.made, t.wanted);
  return fmt::format("{} with {} of {} pictures ({}).", b, t.made, t.wanted, *t.first_error);
}

Result<Built> build_spec(const storage::Storage& store, const Spec& spec, const std::optional<std::string>& replace) {
  if (spec.slides.empty()) return fail(std::string(kNoSlides));
  // The id goes into request paths.
  if (replace && !usable_id(*replace)) return fail(std::string(kUnknownDeck));

  const auto outcomes = make_pictures(picture_jobs(spec.slides, spec.image_style));
  const PictureTally tally_of = tally(outcomes);

  std::string id;
  std::vector<std::string> deletions;
  if (replace) {
    id = *replace;
    auto listed = google_sync::with_retry(store, presentation_url(id, "?fields=slides(objectId)"));
    if (!listed) return fail(listed.error());
    json answer = parsed_or_null(*listed);
    if (answer.is_object() && answer.contains("slides") && answer["slides"].is_array())
      for (const auto& s : answer["slides"])
        if (auto old = string_at(s, "/objectId")) deletions.push_back(std::move(*old));
    (void)google_sync::request_with_retry(
        store, "PATCH", fmt::format("{}/drive/v3/files/{}", endpoints::get().google_api, id), json{{"name", spec.title}});
  } else {
    auto created = google_sync::request_with_retry(store, "POST", endpoints::get().google_slides_api + "/v1/presentations",
                                                   json{{"title", spec.title}});
    if (!created) return fail(created.error());
    auto new_id = string_at(*created, "/presentationId");
    if (!new_id) return fail("Google didn't return the new deck");
    id = std::move(*new_id);
    if (auto first = string_at(*created, "/slides/0/objectId")) deletions.push_back(std::move(*first));
  }

  BuildContext context{themes(spec.theme), spec.slides, {}, spec.title, std::move(deletions)};
  for (const auto& o : outcomes) context.pictures.push_back(o && *o ? std::optional<Picture>(**o) : std::nullopt);

  bool dropped = false;
  auto drawn = post_batch(store, id, slide_requests(context, tally_of.made > 0));
  if (!drawn) {
    if (tally_of.made == 0) return fail(drawn.error());
    vlog::info("deck", "with pictures failed ({}) -- building without them", drawn.error());
    auto again = post_batch(store, id, slide_requests(context, false));
    if (!again) return fail(again.error());
    dropped = true;
  }
  forget_pictures(outcomes);

  bool any_notes = false;
  for (const auto& s : spec.slides) any_notes = any_notes || !s.notes.empty();
  if (any_notes) TRY(write_notes(store, id, spec.slides));

  return Built{closing_sentence(replace.has_value(), tally_of, dropped), deck_link(id)};
}

}  // namespace

Result<Built> build(const storage::Storage& store, const nlohmann::json& spec,
                    const std::optional<std::string>& replace) {
  return build_spec(store, read_spec(spec), replace);
}

Result<Built> build(const storage::Storage& store, const nlohmann::ordered_json& spec,
                    const std::optional<std::string>& replace) {
  return build_spec(store, read_spec(spec), replace);
}

Result<std::string> read_outline(const storage::Storage& store, std::string_view id) {
  if (!usable_id(id)) return fail(std::string(kUnknownDeck));
  auto body = google_sync::with_retry(
      store, presentation_url(id, "?fields=title,slides(pageElements(shape(text(textElements(textRun(content))))))"));
  if (!body) return fail(body.error());
  return outline_text(parsed_or_null(*body));
}

}  // namespace deck
