// The memory copy: item keys, documents and hashes (the hashes checked
// against CPython's own SipHash-1-3), the items gathered from a real store,
// and the writer against the loopback stand-in: batches, replacements,
// deletions, refusals, and a disconnect that lands while a copy is blocked.
#include "supermemory_fixture.h"

#include <time.h>

#include <future>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "storage/notes/notes.h"
#include "storage/procedures/procedures.h"
#include "storage/remote_memory/remote_memory.h"
#include "support/recording_app.h"
#include "tests/app/db_cell.h"

namespace supermemory_test {
namespace {

using supermemory::CopyItem;
using supermemory::HashedItem;

// Local time is UTC while one lives, so day labels are fixed.
class UtcZone {
 public:
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(SupermemoryCopyPieces, KeysKeepLettersDigitsAndDashesOnly) {
  struct Case {
    const char* kind;
    std::string id;
    std::string key;
  };
  const Case cases[] = {
      {"person", "a b/c", "nimbo_person_a_b_c"},
      {"task", "Loop-7_x", "nimbo_task_Loop-7_x"},
      {"person", "Zo\u00eb", "nimbo_person_Zo_"},           // one character, one "_"
      {"note", "\u65e5\u672c", "nimbo_note___"},
      {"routine", "", "nimbo_routine_"},
      {"task", std::string("a\xff" "b", 3), "nimbo_task_a_b"},  // a stray byte too
  };
  for (const auto& c : cases) EXPECT_EQ(supermemory::copy_key(c.kind, c.id), c.key) << c.id;
  const std::string long_key = supermemory::copy_key("person", std::string(300, 'x'));
  EXPECT_EQ(long_key.size(), 200u);
  EXPECT_TRUE(long_key.starts_with("nimbo_person_xxx"));
}

TEST(SupermemoryCopyPieces, DocumentsCarryTheSourceAndAUtcDate) {
  CopyItem item{1'741'338'301'250, "nimbo_task_1", "Open loop: call Bob", "task"};
  EXPECT_EQ(jsonx::dump(supermemory::copy_document(item)),
            R"({"content":"Open loop: call Bob","date":"2025-03-07T09:05:01.250+00:00","id":"nimbo_task_1",)"
            R"("metadata":{"kind":"task","source":"quillet"}})");
  item.date = 1'741'338'301'000;
  EXPECT_EQ(supermemory::copy_document(item)["date"], "2025-03-07T09:05:01+00:00");
  item.date.reset();
  EXPECT_FALSE(supermemory::copy_document(item).contains("date"));
}

TEST(SupermemoryCopyPieces, WhatIsSentAgainAndWhatCountsAsRemoved) {
  const HashedItem a{{std::nullopt, "k1", "x", "note"}, "h1"};
  const HashedItem b{{std::nullopt, "k2", "y", "note"}, "h2"};
  const HashedItem c{{std::nullopt, "k3", "z", "note"}, "h3"};
  EXPECT_TRUE(supermemory::needs_push({}, a));
  EXPECT_TRUE(supermemory::needs_push({{"k2", "h2"}}, a));
  EXPECT_TRUE(supermemory::needs_push({{"k1", "unconfirmed"}}, a));
  EXPECT_FALSE(supermemory::needs_push({{"k1", "h1"}}, a));

  auto [unknown, known] = supermemory::split_known({a, b, c}, {"k1", "k3"});
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].first.id, "k2");
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(known[0].first.id, "k1");
  EXPECT_EQ(known[1].first.id, "k3");
  EXPECT_EQ(supermemory::split_known({a, b}, {}).first.size(), 2u);

  const json answer = json::parse(R"({"errors":[{"id":"gone","error":"Document NOT FOUND"},
                                                {"id":"busy","error":"locked, try later"},
                                                {"id":"odd","error":7}]})");
  const std::set<std::string> failed = {"gone", "busy", "odd", "silent"};
  struct Case {
    const char* key;
    bool removed;
  };
  const Case cases[] = {
      {"fine", true},     // not among the failures
      {"gone", true},     // the service no longer had it
      {"busy", false},    // another error
      {"odd", false},     // an error that is no text
      {"silent", false},  // failed, and the answer says nothing of it
  };
  for (const auto& k : cases) EXPECT_EQ(supermemory::counts_as_removed(failed, answer, k.key), k.removed) << k.key;
  EXPECT_FALSE(supermemory::counts_as_removed({"gone"}, json::parse(R"({"errors":{}})"), "gone"));
}

TEST(SupermemoryCopyPieces, HashesMatchCPythonsSipHash) {
  // CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 both keys
  // are zero. The text's bytes and 0xFF are what the copy hashes.
  const std::vector<std::string> texts = {"", "a", "About me\nI live in Lisbon", "1234567", "12345678",
                                          "Person: Zo\u00eb (sister)", std::string(1000, 'q')};
  std::vector<std::string> args = {
      "-c", "import sys\nfor h in sys.argv[1:]: print(format(hash(bytes.fromhex(h) + b'\\xff') & (2**64 - 1), 'x'))"};
  for (const auto& t : texts) {
    std::string hex;
    for (unsigned char c : t) hex += fmt::format("{:02x}", c);
    args.push_back(hex);
  }
  child_process::Options options;
  options.env = {"PYTHONHASHSEED=0"};
  auto run = child_process::run("python3", args, options);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  std::string expected;
  for (const auto& t : texts) expected += supermemory::copy_hash(t) + "\n";
  EXPECT_EQ(run->out, expected);
  // Lower-case hex without leading zeros, as the stored records hold them.
  EXPECT_EQ(supermemory::copy_hash("abc"), "ef09e0f4895a251d");
}

class SupermemoryCopy : public SupermemoryTest {
 protected:
  ~SupermemoryCopy() override { supermemory::set_hooks({}); }

  void exec(const std::string& sql) { testapp::exec_sql(db, sql); }
  static std::vector<CopyItem> notes(int n, const std::string& text = "text") {
    std::vector<CopyItem> out;
    for (int i = 0; i < n; ++i)
      out.push_back({std::nullopt, fmt::format("nimbo_note_{:02}", i), text + " " + std::to_string(i), "note"});
    return out;
  }
  Result<int64_t> write(supermemory::Tokens& t, const std::vector<CopyItem>& items) {
    return supermemory::write_copy(db, t, items, supermemory::LOGIN_GENERATION.load());
  }
  // The pass writes these items through the start-up hook.
  void copy_through_the_pass(std::vector<CopyItem> items) {
    db.set_string_setting("supermemory_copy", "on");
    fake.state({{"spaces", json::array()}});
    supermemory::set_hooks({.write_copy = [this, items](shell::App&, supermemory::Tokens& t, uint64_t generation)
                                -> std::optional<std::string> {
                              auto r = supermemory::write_copy(db, t, items, generation);
                              if (!r) return r.error();
                              return std::nullopt;
                            }});
  }
  std::vector<std::string> ids_sent(const std::vector<json>& requests, const char* list) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
      const json body = json::parse(r["body"].get<std::string>());
      for (const auto& d : body[list]) out.push_back(d.is_string() ? d.get<std::string>() : d["id"].get<std::string>());
    }
    return out;
  }
  testsupport::RecordingApp app{db};
  static constexpr const char* kBatch = "/ns/quillet/document/batch";
};

TEST_F(SupermemoryCopy, NewItemsGoInBatchesOfTwentyFive) {
  auto t = sign_in();
  auto items = notes(30);
  fake.state({{"batch_failed", {"nimbo_note_03"}}});
  auto n = write(t, items);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 29);
  auto batches = fake.requests_to(kBatch);
  ASSERT_EQ(batches.size(), 2u);
  const json first = json::parse(batches[0]["body"].get<std::string>());
  EXPECT_EQ(first["taskType"], "memory");
  ASSERT_EQ(first["documents"].size(), 25u);
  EXPECT_EQ(first["documents"][0], supermemory::copy_document(items[0]));
  EXPECT_EQ(json::parse(batches[1]["body"].get<std::string>())["documents"].size(), 5u);

  // The failed one has no record; the others hold their text's hash.
  auto records = storage::supermemory_pushed(db);
  EXPECT_EQ(records.size(), 29u);
  EXPECT_FALSE(records.contains("nimbo_note_03"));
  EXPECT_EQ(records.at("nimbo_note_00"), supermemory::copy_hash(items[0].content));

  // Next pass only the failed one goes; the one after sends nothing.
  fake.state({{"batch_failed", json::array()}});
  fake.reset();
  n = write(t, items);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(ids_sent(fake.requests_to(kBatch), "documents"), std::vector<std::string>{"nimbo_note_03"});
  fake.reset();
  n = write(t, items);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SupermemoryCopy, ChangedItemsArePatchedOrPostedAfterA404) {
  auto t = sign_in();
  auto items = notes(3);
  ASSERT_TRUE(write(t, {items[0]}));
  // items[0] is at the service under an old text; items[1] has a record but
  // the service lost it; items[2] was sent for another account.
  storage::mark_supermemory_pushed(db, items[0].id, "old", 1);
  storage::mark_supermemory_pushed(db, items[1].id, "h", 1);
  storage::mark_supermemory_pushed(db, items[2].id, "unconfirmed", 1);
  fake.reset();
  auto n = write(t, items);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3);
  EXPECT_TRUE(fake.requests_to(kBatch).empty());
  auto patches = fake.requests();
  std::vector<std::string> seen;
  for (const auto& r : patches) seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"PATCH /ns/quillet/document/nimbo_note_00",
                                            "PATCH /ns/quillet/document/nimbo_note_01",
                                            "POST /ns/quillet/document", "PATCH /ns/quillet/document/nimbo_note_02",
                                            "POST /ns/quillet/document"}));
  const json patch = json::parse(patches[0]["body"].get<std::string>());
  EXPECT_FALSE(patch.contains("id"));
  EXPECT_EQ(patch["taskType"], "memory");
  EXPECT_EQ(patch["metadata"]["source"], "quillet");
  const json post = json::parse(patches[2]["body"].get<std::string>());
  EXPECT_EQ(post, supermemory::copy_document(items[1]));
  for (const auto& item : items) EXPECT_EQ(storage::supermemory_pushed(db).at(item.id), supermemory::copy_hash(item.content));
}

TEST_F(SupermemoryCopy, StaleIdsAreDeletedInOrderAndNotFoundCountsAsGone) {
  auto t = sign_in();
  for (const char* id : {"nimbo_note_c", "nimbo_note_a", "nimbo_note_b", "nimbo_note_d"})
    storage::mark_supermemory_pushed(db, id, "h", 1);
  fake.script("DELETE /ns/quillet/document",
              {{200, R"({"errors":[{"id":"nimbo_note_b","error":"Document Not Found"},)"
                     R"({"id":"nimbo_note_c","error":"locked"}]})"}});
  auto n = write(t, {});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0);
  auto deletes = fake.requests_to("/ns/quillet/document");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["method"], "DELETE");
  EXPECT_EQ(ids_sent(deletes, "ids"),
            (std::vector<std::string>{"nimbo_note_a", "nimbo_note_b", "nimbo_note_c", "nimbo_note_d"}));
  // Only the id whose deletion failed for another reason keeps its record.
  auto records = storage::supermemory_pushed(db);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records.contains("nimbo_note_c"));

  // A hundred ids a request.
  for (int i = 0; i < 150; ++i) storage::mark_supermemory_pushed(db, fmt::format("nimbo_task_{:03}", i), "h", 1);
  fake.reset();
  ASSERT_TRUE(write(t, {}));
  deletes = fake.requests_to("/ns/quillet/document");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(json::parse(deletes[0]["body"].get<std::string>())["ids"].size(), 100u);
  EXPECT_EQ(json::parse(deletes[1]["body"].get<std::string>())["ids"].size(), 51u);
  EXPECT_TRUE(storage::supermemory_pushed(db).empty());
}

TEST_F(SupermemoryCopy, AnUnansweredBatchIsReplacedNextPass) {
  auto t = sign_in();
  auto items = notes(2);
  fake.script(kBatch, {{0, ""}});
  auto n = write(t, items);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0);
  auto records = storage::supermemory_pushed(db);
  EXPECT_EQ(records.at(items[0].id), "unconfirmed");
  EXPECT_EQ(records.at(items[1].id), "unconfirmed");

  fake.reset();
  n = write(t, items);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(fake.requests_to(kBatch).size(), 0u);
  EXPECT_EQ(fake.requests_to("/ns/quillet/document/nimbo_note_00")[0]["method"], "PATCH");
  EXPECT_EQ(fake.requests_to("/ns/quillet/document").size(), 2u);
  EXPECT_EQ(storage::supermemory_pushed(db).at(items[1].id), supermemory::copy_hash(items[1].content));
}

TEST_F(SupermemoryCopy, RefusalsEndTheCopy) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> replies;
    std::optional<std::string> sentence;  // none: the copy goes on quietly
    std::string permission_after;
    const char* copy_after;
  };
  const Case cases[] = {
      {"read only", {{403, R"({"error":"forbidden"})"}}, std::string(supermemory::kReadOnly), "read", "off"},
      // The retry after a forced refresh is refused too.
      {"signed out", {{401, "{}"}, {401, "{}"}}, std::string(supermemory::kReconnect), "write", "on"},
      {"server trouble", {{500, "{}"}}, std::nullopt, "write", "on"},
  };
  for (const auto& c : cases) {
    auto t = sign_in();
    db.set_string_setting("supermemory_copy", "on");
    storage::clear_supermemory_pushed(db);
    fake.reset();
    fake.script(kBatch, c.replies);
    auto n = write(t, notes(30));
    if (c.sentence) {
      ASSERT_FALSE(n) << c.what;
      EXPECT_EQ(n.error(), *c.sentence) << c.what;
    } else {
      ASSERT_TRUE(n) << c.what;
      EXPECT_EQ(*n, 0) << c.what;
    }
    // Nothing after the refusal: no second batch, no record.
    EXPECT_EQ(fake.requests_to(kBatch).size(), c.replies.size()) << c.what;
    EXPECT_TRUE(storage::supermemory_pushed(db).empty()) << c.what;
    EXPECT_EQ(supermemory::load()->permission, c.permission_after) << c.what;
    EXPECT_EQ(db.get_string_setting("supermemory_copy"), c.copy_after) << c.what;
  }
}

TEST_F(SupermemoryCopy, TheCopySpaceFollowsTheLogin) {
  auto t = sign_in(3'600'000, "write", "spaces");
  auto none = write(t, notes(1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Nimbo has no space in your Supermemory to keep a copy in.");
  t.spaces = {"team/notes", "other"};
  ASSERT_TRUE(write(t, notes(1)));
  // The first of the login's spaces, as one path segment.
  EXPECT_EQ(fake.requests_to("/ns/team%2Fnotes/document/batch").size(), 1u);
}

TEST_F(SupermemoryCopy, AReadOnlyAnswerThroughThePassKeepsTheLogin) {
  sign_in();
  copy_through_the_pass(notes(2));
  fake.script(kBatch, {{403, "{}"}});
  auto r = supermemory::sync(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(supermemory::kReadOnly));
  EXPECT_EQ(db.get_string_setting("supermemory_trouble"), std::string(supermemory::kReadOnly));
  EXPECT_EQ(supermemory::load()->permission, "read");
  EXPECT_FALSE(supermemory::copy_on(db));
  // The next pass finds the copy off and writes nothing.
  fake.reset();
  EXPECT_TRUE(supermemory::sync(app));
  EXPECT_TRUE(fake.requests_to(kBatch).empty());
}

TEST_F(SupermemoryCopy, ADisconnectDuringABlockedCopyLeavesNoLoginAndNoRecord) {
  // The batch's answer arrives after the disconnect: written (records would
  // follow) or refused as read-only (the login would be saved back).
  for (int status : {200, 403}) {
    SCOPED_TRACE(status);
    sign_in();
    copy_through_the_pass(notes(2));
    fake.state({{"hold_path", kBatch}});
    if (status != 200) fake.script(kBatch, {{status, "{}"}});
    auto pass = std::async(std::launch::async, [this] { return supermemory::sync(app); });
    // The pass now waits for the batch's answer.
    fake.call("/_wait_held");
    supermemory::disconnect(app, db);
    fake.call("/_release");
    (void)pass.get();
    EXPECT_EQ(fake.requests_to(kBatch).size(), 1u);
    EXPECT_FALSE(supermemory::load());
    EXPECT_FALSE(supermemory::connected());
    EXPECT_TRUE(storage::supermemory_pushed(db).empty());
    EXPECT_FALSE(supermemory::copy_on(db));
    EXPECT_EQ(db.get_string_setting("supermemory_trouble"), "");
    fake.state({{"hold_path", nullptr}});
    fake.reset();
  }
}

TEST_F(SupermemoryCopy, ItemsAreGatheredFromTheStore) {
  UtcZone utc;
  const int64_t day = 86'400'000;
  // A person the user knows (a confirmed fact), with relations and facts.
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p/1', ' Ann Lee ', 0), ('p2', 'Bob', 0)");
  exec("INSERT INTO person_facts (person_id, fact_type, value, confidence, first_seen_at, last_seen_at) VALUES "
       "('p/1', 'relation', 'sister', 'user_confirmed', 0, 0), ('p/1', 'city', 'Lisbon', 'user_confirmed', 0, 0), "
       "('p/1', 'role', 'designer', 'user_confirmed', 0, 0)");
  // An open loop and a finished one.
  exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                   "updated_at, contact, deadline_ts) VALUES ('t 1', ' send the deck ', 'Slack', 's', 'high', {0}, "
                   "{0}, ' Bob ', {1}), ('t2', 'done thing', 'Slack', 's', 'high', {0}, {0}, NULL, NULL)",
                   kT0 - day, kT0 + day));
  exec("UPDATE tasks SET status = 'done' WHERE id = 't2'");
  // A note, a call card, a note too old, a note that is sensitive.
  auto note = storage::insert_nimbo_note(db, "Plan", "  first line\nsecond  ", "written", std::nullopt);
  ASSERT_TRUE(note) << note.error();
  exec(fmt::format("UPDATE nimbo_notes SET created_at = {} WHERE id = '{}'", kT0 - 2 * day, *note));
  exec(fmt::format("INSERT INTO helper_cards (id, note_id, kind, title, body, created_at) VALUES "
                   "('c1', 'none', 'fact', 'Budget', 'Ask about Q3', {})",
                   kT0 - 3 * day));
  auto old_note = storage::insert_nimbo_note(db, "Old", "gone by now", "written", std::nullopt);
  ASSERT_TRUE(old_note);
  exec(fmt::format("UPDATE nimbo_notes SET created_at = {} WHERE id = '{}'", kT0 - 91 * day, *old_note));
  auto bank = storage::insert_nimbo_note(db, "Internet Banking", "my card 4111 1111 1111 1111", "written",
                                         std::nullopt);
  ASSERT_TRUE(bank);
  exec(fmt::format("UPDATE nimbo_notes SET created_at = {} WHERE id = '{}'", kT0 - 4 * day, *bank));
  auto routine = storage::add_taught_procedure(db, "habit", "work", " Standup notes ",
                                               "Post them by 10 to ann@example.org or call 07700 900123. Card 4111 1111 1111 1111",
                                               {}, kT0);
  ASSERT_TRUE(routine);

  // The user's own space keeps addresses and numbers; only secrets go.
  auto items = supermemory::copy_items(db, std::pair<std::string, int64_t>{"  I live in Lisbon. ", 5}, kT0);
  std::vector<std::string> lines;
  for (const auto& i : items) lines.push_back(i.kind + "|" + i.id + "|" + i.content);
  const std::vector<std::string> expected = {
      "profile|nimbo_profile_me|About me\nI live in Lisbon.",
      "person|nimbo_person_p_1|Person: Ann Lee (sister)\ncity: Lisbon\nrole: designer\n"
      "Ann Lee  (sister) (city: Lisbon; role: designer)",
      "task|nimbo_task_t_1|Open loop: send the deck\nWith: Bob\nDue: 16 Jun 2025\nFrom Slack, noted 14 Jun 2025",
      "note|nimbo_note_" + *note + "|Note: Plan, 13 Jun 2025\nfirst line\nsecond",
      "meeting|nimbo_meeting_c1|Meeting: Budget, 12 Jun 2025\nAsk about Q3",
      "routine|nimbo_routine_" + *routine + "|How I work: Standup notes\n"
      "Post them by 10 to ann@example.org or call 07700 900123. Card [REDACTED:card_number]",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_EQ(items.size(), expected.size());
  EXPECT_EQ(items[0].date, 5);
  EXPECT_EQ(items[1].date, std::nullopt);
  EXPECT_EQ(items[2].date, kT0 - day);
  EXPECT_EQ(items[4].date, kT0 - 3 * day);

  // A long body keeps its first 6000 characters, blanks before it aside.
  std::string long_body;
  for (int i = 0; i < 7000; ++i) long_body += "\u00e9";
  exec(fmt::format("UPDATE nimbo_notes SET body = '  {}' WHERE id = '{}'", long_body, *note));
  items = supermemory::copy_items(db, std::nullopt, kT0);
  ASSERT_EQ(items[2].kind, "note");
  EXPECT_EQ(items[2].content, "Note: Plan, 13 Jun 2025\n" + long_body.substr(0, 6000 * 2));

  // A blank profile gives no item.
  items = supermemory::copy_items(db, std::pair<std::string, int64_t>{" \n ", 5}, kT0);
  EXPECT_EQ(items.front().kind, "person");
}

}  // namespace
}  // namespace supermemory_test
