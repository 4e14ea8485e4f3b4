#pragma once
// The proposing tools' ground: the Google fake signed in with every app, a
// loopback model for the recipient picker, the user's time zone, and the
// card list emptied around each test.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "app/service_hooks.h"
#include "core/action_cards.h"
#include "google/actions.h"
#include "google/actions_cards.h"
#include "models/backend.h"
#include "storage/google/google.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "tests/google/google_fixture.h"

namespace actions_test {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

using testsupport::chat_reply;

class Proposals : public google_test::GoogleTest {
 protected:
  Proposals() {
    setenv("TZ", "Europe/London", 1);
    tzset();
    setenv("OPENAI_API_KEY", "sk-test", 1);
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
    auto table = fake.table();
    table.openai = model.base_url();
    endpoints::set(table);
    actions::clear_cards_for_tests();
    actions::set_writing_hooks(app_hooks::action_writing_hooks());
    actions::set_full_name_reader([] { return std::optional<std::string>("Dana Lee"); });
  }
  ~Proposals() override {
    actions::clear_cards_for_tests();
    actions::set_session(std::nullopt);
    actions::set_user_text(std::nullopt);
    actions::set_writing_hooks({});
    actions::set_full_name_reader({});
    backend::reset_for_tests();
    unsetenv("OPENAI_API_KEY");
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override {
    google_test::GoogleTest::SetUp();
    if (IsSkipped()) return;
    connect_google();
  }
  // Local epoch ms of a wall-clock minute in the test's zone.
  static int64_t at(const char* local) { return *actions::local_minute(local); }
  // The one card the tool made, or a failure.
  static actions::PendingAction only_card() {
    auto all = actions::cards_where([](const actions::PendingAction&) { return true; });
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? actions::PendingAction{} : all.back();
  }
  static size_t card_count() {
    return actions::cards_where([](const actions::PendingAction&) { return true; }).size();
  }
  void contact(const std::string& name, const std::string& email) {
    storage::upsert_gcontact(db, "people/" + name, name, email, "", "", "", "", false);
  }

  testsupport::LoopbackServer model;
};

}  // namespace actions_test
