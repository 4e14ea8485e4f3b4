// The playbook store on a real database: rows, evidence, the recount,
// routine timing, pruning and the text cutter.
#include <gtest/gtest.h>

#include <regex>

#include "storage/events/work_surface.h"
#include "storage/procedures/procedures.h"
#include "storage/tasks_fixture.h"

namespace {

using tasks_test::kNow;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kMonday = 1'699'833'600'000;  // Mon 13 Nov 2023 00:00 UTC

class ProcedureStore : public tasks_test::LoopStoreTest {
 protected:
  ProcedureStore() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string insert(procedural::NewProcedure item, const char* origin = "learned",
                     const char* confidence = "tentative") {
    auto guard = db_lock::lock(s.db());
    return procedural::insert_procedure(guard.conn(), item, origin, confidence, kNow).value_or("");
  }
  void evidence(const std::string& id, const std::string& stance, const std::string& kind, int64_t seen,
                const std::string& source = "") {
    static int n = 0;
    auto guard = db_lock::lock(s.db());
    procedural::add_evidence(guard.conn(), id, stance,
                             {kind, source.empty() ? "s" + std::to_string(++n) : source, std::nullopt, "x", seen});
  }
  void recount(const std::string& id) {
    auto guard = db_lock::lock(s.db());
    procedural::recount(guard.conn(), id, kNow);
  }
};

TEST_F(ProcedureStore, InsertMakesAnActiveRowWithATrimmedTitleAndItsSteps) {
  const std::string a = insert({" style", "  Mail ", "  Short lines  ", "", "", {"a", "b"}, std::nullopt});
  const std::string b = insert({"style", "", "Other", "", "", {}, std::nullopt});
  EXPECT_TRUE(std::regex_match(a, std::regex("pr_[0-9a-f]{12}"))) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(one("SELECT kind, scope, title, steps, status, support, against, days_seen, uses FROM procedures WHERE id "
                "= '" + a + "'"),
            " style|Mail|Short lines|[\"a\",\"b\"]|active|0|0|0|0");
  EXPECT_EQ(one("SELECT steps, first_seen_at = last_seen_at AND last_seen_at = updated_at FROM procedures WHERE id = '" +
                b + "'"),
            "[]|1");
}

TEST_F(ProcedureStore, EvidenceForFirstNewestFirstAndUsesWindowBothEnds) {
  const std::string id = insert({"style", "", "T", "", "", {}, std::nullopt});
  evidence(id, "for", "message", 1);
  evidence(id, "for", "message", 3);
  evidence(id, "for", "message", 2);
  evidence(id, "against", "message", 9);
  std::vector<int64_t> seen;
  std::vector<std::string> stances;
  for (const auto& e : storage::procedure_evidence(s, id, 10)) {
    seen.push_back(e.seen_at);
    stances.push_back(e.stance);
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 2, 1, 9}));
  EXPECT_EQ(stances.back(), "against");

  storage::note_procedure_use(s, {id}, "ask", kNow - 180'000);
  storage::note_procedure_use(s, {id}, "ask", kNow + 5'000);
  EXPECT_EQ(storage::procedures_used_between(s, kNow), std::vector<std::string>{id});
  EXPECT_TRUE(storage::procedures_used_between(s, kNow + 10 * 60'000).empty());
  EXPECT_EQ(one("SELECT uses, last_used_at FROM procedures WHERE id = '" + id + "'"),
            "2|" + std::to_string(kNow + 5'000));
}

TEST_F(ProcedureStore, CitingASourceAgainOnlyTurnsItsStance) {
  const std::string id = insert({"style", "", "T", "", "", {}, std::nullopt});
  evidence(id, "for", "message", 1, "m1");
  evidence(id, "against", "message", 5, "m1");
  EXPECT_EQ(one("SELECT count(*), stance, seen_at FROM procedure_evidence"), "1|against|1");
}

TEST_F(ProcedureStore, DecodesLittleEndianFloatsAndIgnoresALastShortGroup) {
  const std::string blob("\x00\x00\x80\x3f\x00\x00\x00\x40\x01\x02", 10);
  EXPECT_EQ(procedural::decode_embedding(blob), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(procedural::decode_embedding("").empty());
}

// The recount's rules, the edges of both descriptions of it in one table.
TEST_F(ProcedureStore, RecountDecidesConfidenceAndRetirement) {
  struct Case {
    const char* name;
    const char* kind;
    const char* origin;
    const char* confidence;
    const char* status;
    std::vector<std::tuple<const char*, const char*, int64_t>> rows;  // stance, source kind, seen
    const char* expect;  // support|against|days|confidence|status
  };
  const std::vector<Case> cases = {
      {"three days", "style", "learned", "tentative", "active",
       {{"for", "message", kMonday}, {"for", "message", kMonday + kDay}, {"for", "message", kMonday + 2 * kDay}},
       "3|0|3|confirmed|active"},
      {"two days", "style", "learned", "tentative", "active",
       {{"for", "message", kMonday}, {"for", "message", kMonday + 1}, {"for", "message", kMonday + kDay}},
       "3|0|2|tentative|active"},
      {"said preference", "preference", "learned", "tentative", "active",
       {{"for", "instruction", kMonday}}, "1|0|1|confirmed|active"},
      {"said preference against", "preference", "learned", "tentative", "active",
       {{"for", "instruction", kMonday}, {"against", "message", kMonday}}, "1|1|1|tentative|active"},
      {"two and two", "style", "learned", "confirmed", "active",
       {{"for", "message", 1}, {"for", "message", 2}, {"against", "message", 3}, {"against", "message", 4}},
       "2|2|1|tentative|active"},
      {"one and two", "style", "learned", "confirmed", "active",
       {{"for", "message", 1}, {"against", "message", 3}, {"against", "message", 4}}, "1|2|1|tentative|retired"},
      {"taught", "style", "user", "user_confirmed", "active",
       {{"against", "message", 3}, {"against", "message", 4}}, "0|2|0|user_confirmed|active"},
      {"rejected", "style", "learned", "confirmed", "rejected",
       {{"against", "message", 3}, {"against", "message", 4}}, "0|2|0|tentative|rejected"},
      {"5 for 2 against", "style", "learned", "tentative", "active",
       {{"for", "message", kMonday}, {"for", "message", kMonday + kDay}, {"for", "message", kMonday + 2 * kDay},
        {"for", "message", kMonday + 3 * kDay}, {"for", "message", kMonday + 3 * kDay + 1},
        {"against", "message", 1}, {"against", "message", 2}},
       "5|2|4|confirmed|active"},
      {"4 for 2 against", "style", "learned", "tentative", "active",
       {{"for", "message", kMonday}, {"for", "message", kMonday + kDay}, {"for", "message", kMonday + 2 * kDay},
        {"for", "message", kMonday + 3 * kDay}, {"against", "message", 1}, {"against", "message", 2}},
       "4|2|4|tentative|active"},
      {"two nights", "style", "learned", "tentative", "active",
       {{"for", "message", kMonday + 23 * 3'600'000 + 1'800'000}, {"for", "message", kMonday + kDay + 1'800'000}},
       "2|0|2|tentative|active"},
      {"no evidence left", "lesson", "learned", "confirmed", "active", {}, "0|0|0|tentative|active"},
  };
  for (const auto& c : cases) {
    const std::string id = insert({c.kind, "", c.name, "", "", {}, std::nullopt}, c.origin, c.confidence);
    exec("UPDATE procedures SET status = '" + std::string(c.status) + "' WHERE id = '" + id + "'");
    for (const auto& [stance, kind, seen] : c.rows) evidence(id, stance, kind, seen);
    recount(id);
    EXPECT_EQ(one("SELECT support, against, days_seen, confidence, status FROM procedures WHERE id = '" + id + "'"),
              c.expect)
        << c.name;
  }
  // A retirement by the recount says why; seen times only widen.
  EXPECT_EQ(one("SELECT retired_reason FROM procedures WHERE title = 'one and two'"),
            "what you did since went the other way");
  EXPECT_EQ(one("SELECT first_seen_at, last_seen_at FROM procedures WHERE title = 'three days'"),
            std::to_string(kMonday) + "|" + std::to_string(kMonday + 2 * kDay));
}

TEST_F(ProcedureStore, RoutineTimingWords) {
  const int64_t h = 3'600'000, m = 60'000;
  struct Case {
    std::vector<int64_t> times;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {{kMonday + 9 * h, kMonday + kDay + 9 * h + 10 * m}, "usually around 09:00"},
      {{kMonday + 9 * h, kMonday + kDay + 9 * h + 10 * m, kMonday + 2 * kDay + 9 * h + 5 * m},
       "on weekdays, usually around 09:00"},
      {{kMonday + 8 * h, kMonday + kDay + 8 * h + 10 * m, kMonday + 2 * kDay + 12 * h + 30 * m,
        kMonday + 3 * kDay + 12 * h + 40 * m},
       "on weekdays"},
      {{kMonday + 5 * kDay + 10 * h, kMonday + 6 * kDay + 10 * h}, "at weekends, usually around 10:00"},
      {{kMonday + 4 * kDay + 14 * h, kMonday + 11 * kDay + 16 * h + 33 * m, kMonday + 18 * kDay + 15 * h,
        kMonday + 25 * kDay + 16 * h + 40 * m},
       "on Fridays, usually 14:00–16:30"},
      {{kMonday + 9 * h}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(procedural::timing_words(c.times), c.expect);

  // Stored on a routine from its episode evidence only.
  auto id = storage::add_learned_procedure(
      s, {"routine", "", "Mail first", "", "ignored", {}, std::nullopt}, kNow,
      {{"episode", "e1", std::nullopt, "Mail", kMonday + 9 * h},
       {"episode", "e2", std::nullopt, "Mail", kMonday + kDay + 9 * h + 10 * m},
       {"message", "1", std::nullopt, "hi", kMonday + 2 * kDay + 15 * h}},
      std::nullopt);
  ASSERT_TRUE(id);
  EXPECT_EQ(one("SELECT \"trigger\" FROM procedures WHERE id = '" + *id + "'"), "usually around 09:00");
}

TEST_F(ProcedureStore, ClipCollapsesSpaceAndCutsAtAWordPastHalf) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a  b\n c", 10, "a b c"},
      {"aaaa bbbbbbbbbbbb", 10, "aaaa bbbbb…"},
      {"aaaaaaa bbbbbbbbb", 10, "aaaaaaa…"},
      {std::string(300, 'w'), 140, std::string(140, 'w') + "…"},
      {"ééééé ééé", 6, "ééééé…"},  // never splits a character
  };
  for (const auto& c : cases) EXPECT_EQ(procedural::clip(c.in, c.n), c.out) << c.in;
}

TEST_F(ProcedureStore, PruneRetiresStaleHabitsAndTheWeakestPastAHundredAndFifty) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 160) "
       "INSERT INTO procedures (id, kind, title, confidence, support, first_seen_at, last_seen_at, updated_at) "
       "SELECT 'p' || i, 'style', 't' || i, CASE WHEN i <= 4 THEN 'tentative' ELSE 'confirmed' END, "
       "CASE WHEN i = 1 THEN 5 ELSE 0 END, 1, " + std::to_string(kNow) + ", 1 FROM n");
  exec("INSERT INTO procedures (id, kind, title, first_seen_at, last_seen_at, updated_at) VALUES "
       "('old', 'routine', 'Old', 1, 1, 1)");
  exec("INSERT INTO procedures (id, kind, title, origin, confidence, first_seen_at, last_seen_at, updated_at) VALUES "
       "('taught', 'routine', 'Taught', 'user', 'user_confirmed', 1, 1, 1)");
  exec("INSERT INTO procedure_uses (procedure_id, surface, used_at) VALUES ('p9', 'ask', 1), ('p9', 'ask', " +
       std::to_string(kNow) + ")");
  EXPECT_EQ(storage::prune_procedures(s, kNow), 5);
  EXPECT_EQ(one("SELECT group_concat(id || ':' || retired_reason, ',') FROM (SELECT * FROM procedures WHERE status = "
                "'retired' ORDER BY id)"),
            "old:not seen for weeks,p1:the playbook was full,p2:the playbook was full,p3:the playbook was "
            "full,p4:the playbook was full");
  EXPECT_EQ(one("SELECT status FROM procedures WHERE id = 'taught'"), "active");
  EXPECT_EQ(one("SELECT count(*) FROM procedure_uses"), "1");
}

TEST_F(ProcedureStore, UserEditsAndTheReadOrders) {
  const std::string a = insert({"style", "", "A", "", "", {}, std::nullopt});
  const std::string b = insert({"style", "", "B", "", "", {}, std::nullopt});
  const std::string c = insert({"style", "", "C", "", "", {}, std::nullopt});
  EXPECT_EQ(storage::reject_procedure(s, a, kNow), 1);
  storage::retire_procedure(s, a, "gone", kNow);  // a rejected item stays rejected
  storage::retire_procedure(s, b, "gone", kNow);
  std::vector<std::string> order;
  for (const auto& p : storage::all_procedures(s)) order.push_back(p.status);
  EXPECT_EQ(order, (std::vector<std::string>{"active", "rejected", "retired"}));
  EXPECT_EQ(storage::confirm_procedure(s, b, kNow + 1), 1);
  EXPECT_EQ(one("SELECT status, confidence, retired_reason FROM procedures WHERE id = '" + b + "'"),
            "active|user_confirmed|NULL");
  EXPECT_EQ(storage::confirm_procedure(s, "pr_nothere", kNow), 0);
  storage::set_procedure_embedding(s, storage::active_procedures(s), {{0.5f, 1.0f}});
  EXPECT_EQ(storage::procedures_needing_embedding(s, 10).size(), 2u);  // the rejected one and one active
  (void)c;
}

TEST(WorkSurface, FeedsChatsAndEditorsByAddressOrTitle) {
  struct Case {
    const char* url;
    const char* title;
    bool expect;
  };
  const Case cases[] = {
      {"https://x.com/home", "", true},
      {"https://mobile.twitter.com/a", "", true},
      {"https://chat.openai.com/c/1", "", true},
      {"https://notx.com/", "", false},
      {"https://example.com/x.com", "", false},
      {"", " Plan - Google Docs ", true},
      {"", "Board – Figma", true},
      {"", "Board - Figma", true},
      {"", "Wordsmith", false},
      {"no scheme x.com", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::is_work_surface_page(c.url, c.title), c.expect) << c.url << c.title;
}

}  // namespace
