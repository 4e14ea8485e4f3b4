// The Studio's drafting commands. Writing and help while writing run on the
// blocking pool (they wait for the model); the others on the worker pool.
#include "commands/drafts.h"

#include "commands/registry.h"
#include "core/clock.h"
#include "core/platform_key.h"
#include "core/text.h"
#include "memory/procedural/procedural.h"
#include "memory/vector_store.h"
#include "storage/drafts/drafts.h"
#include "storage/storage.h"
#include "writing/drafts/drafts.h"
#include "writing/posting_guides.h"

namespace commands {
namespace {

constexpr std::string_view kGone = "That draft is not here any more.";

template <class T>
jsonx::ordered_json list_json(const std::vector<T>& items) {
  jsonx::ordered_json out = jsonx::ordered_json::array();
  for (const auto& i : items) out.push_back(drafts::to_json(i));
  return out;
}

}  // namespace

jsonx::ordered_json draft_checks_body(std::string_view text, std::string_view platform) {
  const std::string key = drafts::platform_key(platform);
  const std::vector<std::string> parts =
      key == "linkedin" ? std::vector<std::string>{std::string(text)} : drafts::thread_parts(text);
  return drafts::to_json(drafts::checks(parts, key));
}

Result<void> mark_draft_posted_body(const storage::Storage& store, std::string_view id, std::string_view final_text,
                                    int64_t now) {
  if (storage::mark_draft_posted(store, id, final_text, now) == 0) return fail(std::string(kGone));
  procedural::queue_learning(store);
  return {};
}

Result<void> delete_draft_body(const storage::Storage& store, std::string_view id) {
  if (storage::delete_draft(store, id) == 0) return fail(std::string(kGone));
  return {};
}

void register_drafts(Registry& r) {
  using StoragePtr = std::shared_ptr<storage::Storage>;
  using VectorsPtr = std::shared_ptr<vector_store::VectorStore>;
  const auto storage = state_param<storage::Storage>("storage");
  const auto vectors = state_param<vector_store::VectorStore>("vectors");
  auto now = [] { return vclock::get().now_ms(); };

  r.add(
      "write_drafts", Exec::blocking,
      [now](StoragePtr db, VectorsPtr vs, std::string topic, std::optional<std::string> context,
            std::vector<std::string> skills, bool thread,
            std::optional<std::string> platform) -> Result<jsonx::ordered_json> {
        try {
          const int64_t at = now();
          const std::string ctx = context.value_or("");
          std::vector<std::string> memory;
          if (text::trim(ctx).empty()) memory = drafts::memory_for(*db, *vs, topic, at);
          auto written = TRY(drafts::write_on(*db, platform.value_or("x"), topic, ctx, memory, skills, thread, at,
                                              drafts::draft_model));
          return drafts::to_json(written);
        } catch (const std::exception& e) {
          return fail("drafting could not run: {}", e.what());
        }
      },
      storage, vectors, arg<std::string>("topic"), arg<std::optional<std::string>>("context"),
      arg<std::vector<std::string>>("skills"), arg<bool>("thread"), arg<std::optional<std::string>>("platform"));
  r.add(
      "assist_draft", Exec::blocking,
      [now](StoragePtr db, VectorsPtr vs, std::string text, std::string ask,
            std::string platform) -> Result<jsonx::ordered_json> {
        try {
          return drafts::to_json(TRY(drafts::assist(*db, *vs, platform, text, ask, now())));
        } catch (const std::exception& e) {
          return fail("could not run: {}", e.what());
        }
      },
      storage, vectors, arg<std::string>("text"), arg<std::string>("ask"), arg<std::string>("platform"));
  r.add(
      "my_x_posts", Exec::pool,
      [now](StoragePtr db, std::optional<std::string> platform) {
        return list_json(drafts::my_posts_on(*db, now(), platform.value_or("x")));
      },
      storage, arg<std::optional<std::string>>("platform"));
  r.add(
      "recent_drafts", Exec::pool,
      [](StoragePtr db) {
        jsonx::ordered_json out = jsonx::ordered_json::array();
        for (const auto& row : storage::recent_drafts(*db, 30)) out.push_back(drafts::recent_json(drafts::draft_from_row(row)));
        return out;
      },
      storage);
  r.add(
      "draft_groups", Exec::pool,
      [](StoragePtr db, std::string platform) { return list_json(drafts::groups_helper(*db, platform, 400)); }, storage,
      arg<std::string>("platform"));
  r.add(
      "save_words", Exec::pool,
      [now](StoragePtr db, std::string text, std::string platform) -> Result<std::string> {
        return drafts::save_words(*db, platform, text, now());
      },
      storage, arg<std::string>("text"), arg<std::string>("platform"));
  r.add(
      "draft_checks", Exec::pool,
      [](std::string text, std::string platform) { return draft_checks_body(text, platform); },
      arg<std::string>("text"), arg<std::string>("platform"));
  r.add(
      "edit_draft", Exec::pool,
      [](StoragePtr db, std::string id, std::string text) -> Result<jsonx::ordered_json> {
        return drafts::to_json(TRY(drafts::edit_helper(*db, id, text)));
      },
      storage, arg<std::string>("id"), arg<std::string>("text"));
  r.add(
      "delete_draft", Exec::pool, [](StoragePtr db, std::string id) { return delete_draft_body(*db, id); }, storage,
      arg<std::string>("id"));
  r.add(
      "mark_draft_posted", Exec::pool,
      [now](StoragePtr db, std::string id, std::string final_text) {
        return mark_draft_posted_body(*db, id, final_text, now());
      },
      storage, arg<std::string>("id"), arg<std::string>("finalText"));
  r.add(
      "x_posting_guide", Exec::pool,
      [](std::optional<std::string> platform) {
        return std::string(drafts::posting_guide(drafts::platform_key(platform.value_or("x"))));
      },
      arg<std::optional<std::string>>("platform"));
}

}  // namespace commands
