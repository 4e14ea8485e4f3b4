#pragma once
// A real database with an injected clock, and quick ways to put people,
// facts and their sightings in it.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/people/people.h"
#include "tasks_fixture.h"

namespace people_test {

using tasks_test::kNow;

class PeopleStoreTest : public tasks_test::LoopStoreTest {
 protected:
  // Every row of a query on the store's connection.
  std::vector<std::string> rows(const std::string& sql) {
    auto guard = db_lock::lock(s.db());
    return storage_test::rows_of(guard.conn(), sql);
  }

  void person(const std::string& id, const std::string& name = "") {
    exec(fmt::format("INSERT INTO people (id, display_name, created_at) VALUES ('{}', '{}', {})", id,
                     name.empty() ? id : name, kNow));
  }

  // A fact row written directly; `extra` sets more columns.
  int64_t fact(const std::string& person_id, const std::string& type, const std::string& value,
               const std::string& confidence = "tentative", int64_t first = kNow, int64_t last = kNow,
               const std::string& extra = "") {
    exec(fmt::format("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) "
                     "VALUES ('{}', '{}', '{}', '{}', {}, {})",
                     person_id, type, value, confidence, first, last));
    int64_t id = std::stoll(one("SELECT max(id) FROM person_facts"));
    if (!extra.empty()) exec(fmt::format("UPDATE person_facts SET {} WHERE id = {}", extra, id));
    return id;
  }

  void sighting(int64_t fact_id, const std::string& conversation, int64_t at = kNow) {
    exec(fmt::format("INSERT INTO person_fact_observations (fact_id, conversation_id, app_name, excerpt, seen_at) "
                     "VALUES ({}, '{}', 'Slack', 'x', {})",
                     fact_id, conversation, at));
  }

  // A sighting through the store, on its held connection.
  void observe(const std::string& person_id, const std::string& type, const std::string& value,
               const std::string& conversation, int64_t at = kNow, const std::string& excerpt = "said so") {
    auto guard = db_lock::lock(s.db());
    storage::observe_fact_for_conn(guard.conn(), person_id, type, value, excerpt,
                                   storage::EntitySource{conversation, "Slack", "", "thread"}, at);
  }
};

}  // namespace people_test
