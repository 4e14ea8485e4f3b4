#pragma once
// Six of the user's own posts on X, as the post reader stores them: enough
// for a voice skill. For tests that start the real program.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/db_lock.h"
#include "storage/storage.h"

namespace testapp {

inline void seed_own_posts(const storage::Storage& db, int64_t now) {
  const char* texts[] = {
      "Shipped the new search today. It finds notes by meaning now.",
      "Three things I learned moving our builds to one machine.",
      "Why I stopped writing status reports on Fridays",
      "A small tool that saved my morning: a timer that ends meetings.",
      "Reading old code is the fastest way to learn a codebase.",
      "Our team now writes the docs before the code. Here is how it went.",
  };
  auto guard = db_lock::lock(db.db());
  for (int i = 0; i < 6; ++i) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(guard.conn(),
                                 "INSERT INTO social_posts (id, platform, url, handle, author, text, posted_at, "
                                 "posted_precision, is_mine, first_seen_at, last_seen_at, last_surface) "
                                 "VALUES (?1, 'x', ?2, 'jo_dev', 'Jo', ?3, ?4, 'minute', 1, ?4, ?4, 'profile')",
                                 -1, &st, nullptr),
              SQLITE_OK);
    const std::string id = "x:" + std::to_string(1000 + i);
    const std::string url = "https://x.com/jo_dev/status/" + std::to_string(1000 + i);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, texts[i], -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, now - (i + 1) * 86'400'000LL);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(guard.conn());
    sqlite3_finalize(st);
  }
}

// The model's answer to the skill call: one section whose bullet cites two
// shown posts and states no number.
inline const char* const kVoiceSkillReply =
    R"({"name": "Your voice on X", "description": "Use when drafting as yourself.",)"
    R"( "sections": [{"title": "Voice", "bullets": [{"text": )"
    R"("Plain first person, one thought per post.", "evidence": ["P1", "P2"]}]}]})";

}  // namespace testapp
