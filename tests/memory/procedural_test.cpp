// The playbook's services on a real database: the learning material, the
// checks on the model's operations, embedding upkeep, ranking and blocks.
#include <gtest/gtest.h>

#include <cmath>

#include "memory/procedural/procedural.h"
#include "storage/tasks_fixture.h"

namespace {

using tasks_test::kNow;
constexpr int64_t kDay = 86'400'000;

using Vectors = std::vector<std::vector<float>>;

class Playbook : public tasks_test::LoopStoreTest {
 protected:
  Playbook() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::string add(const std::string& kind, const std::string& title, const std::string& scope = "",
                  const std::string& confidence = "tentative", const std::string& extra = "") {
    static int n = 0;
    const std::string id = "pr_" + std::to_string(++n);
    exec(fmt::format("INSERT INTO procedures (id, kind, scope, title, confidence, first_seen_at, last_seen_at, "
                     "updated_at) VALUES ('{}', '{}', '{}', '{}', '{}', {}, {}, {})",
                     id, kind, scope, title, confidence, kNow - n, kNow - n, kNow - n));
    if (!extra.empty()) exec(fmt::format("UPDATE procedures SET {} WHERE id = '{}'", extra, id));
    return id;
  }
  static procedural::Source msg(const std::string& id, const std::string& text, int64_t at = kNow) {
    return {"message", id, std::nullopt, text, at};
  }
  // Material by hand: the tokens the applier may resolve.
  procedural::Material material;
  Vectors next_vectors;
  std::vector<std::vector<std::string>> embedded;
  procedural::EmbedFn embed = [this](const std::vector<std::string>& texts) -> Result<Vectors> {
    embedded.push_back(texts);
    return next_vectors;
  };
  procedural::Pass apply(const std::string& reply) {
    return procedural::apply_operations(s, material, reply, kNow, embed);
  }
  std::string ops(const std::string& list) { return R"({"operations": [)" + list + "]}"; }
  int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
};

TEST_F(Playbook, EvidenceBarsOfAnAdd) {
  material.sources = {{"M1", msg("1", "ok see you")},     {"M2", msg("2", "On my way")},
                      {"M3", msg("3", "OK, see you!")},   {"M4", msg("4", "thanks a lot")},
                      {"E1", {"episode", "e1", std::nullopt, "Mail", kNow}},
                      {"E2", {"episode", "e2", std::nullopt, "Mail", kNow + 60'000}},
                      {"E3", {"episode", "e3", std::nullopt, "Mail", kNow + kDay}},
                      {"T1", {"task", "t1", std::nullopt, "Pay", kNow}},
                      {"T2", {"task", "t2", std::nullopt, "Pay", kNow + 1}},
                      {"T3", {"task", "t3", std::nullopt, "Pay", kNow + kDay}},
                      {"D1", {"draft", "d1", std::nullopt, "posted", kNow}}};
  struct Case {
    const char* kind;
    const char* evidence;
    const char* dropped;  // empty when it is added
  };
  const Case cases[] = {
      {"style", R"("M1", "M2", "m2")",
       "\"A\": style needs at least three different messages they sent, or a draft they edited"},
      {"style", R"("M1", "M2", "M3")",
       "\"A\": style needs at least three different messages they sent, or a draft they edited"},
      {"style", R"("M1", "M2", "M4")", ""},
      {"style", R"("M1", "D1")", ""},
      {"routine", R"("E1", "E2")", "\"A\": routine needs episodes on two different days"},
      {"workflow", R"("E1", "[e3]")", ""},
      {"preference", R"("T1", "T2", "T3")", ""},
      {"preference", R"("T1", "T2")", "\"A\": preference needs them saying it, or three choices on two days"},
      {"lesson", R"("M1")", "\"A\": lesson needs a dismissed task or a correction"},
      {"habit", R"("T1")", "\"A\": unknown kind habit"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM procedure_evidence; DELETE FROM procedures");
    auto pass = apply(ops(fmt::format(R"({{"op": "add", "kind": "{}", "title": "A", "evidence": [{}]}})", c.kind,
                                      c.evidence)));
    if (*c.dropped) {
      EXPECT_EQ(pass.dropped, std::vector<std::string>{c.dropped}) << c.kind << c.evidence;
      EXPECT_EQ(count("SELECT count(*) FROM procedures"), 0);
    } else {
      EXPECT_EQ(pass.added, 1) << c.kind << c.evidence;
      EXPECT_TRUE(pass.dropped.empty()) << pass.dropped[0];
    }
  }
}

TEST_F(Playbook, AnAddRepeatingAnItemReinforcesItOrIsRefusedWhenRejected) {
  material.sources = {{"I1", {"instruction", "i1", std::nullopt, "Mornings please", kNow}}};
  const std::string same = add("preference", "Calls in the morning");
  add("lesson", "Calls in the morning!");  // another kind does not count
  const std::string rejected = add("preference", "No emoji", "", "tentative", "status = 'rejected'");
  auto pass = apply(ops(R"({"op": "add", "kind": "preference", "title": "calls in the MORNING.", "evidence": ["I1"]},
                          {"op": "add", "kind": "preference", "title": "No emoji", "evidence": ["I1"]},
                          {"op": "add", "kind": "lesson", "scope": "Mail", "title": "Never chase invoices",
                           "evidence": ["Q9"]})"));
  EXPECT_EQ(pass.reinforced, 1);
  EXPECT_EQ(pass.dropped, (std::vector<std::string>{"\"No emoji\": they rejected this before",
                                                    "\"Never chase invoices\": lesson needs a dismissed task or a "
                                                    "correction"}));
  EXPECT_EQ(one("SELECT support, confidence FROM procedures WHERE id = '" + same + "'"), "1|confirmed");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_evidence WHERE procedure_id = '" + rejected + "'"), 0);
}

// Near-duplicates by meaning: 0.86 and above is the same item.
TEST_F(Playbook, ACloseVectorFoldsIntoTheExistingItem) {
  material.sources = {{"I1", {"instruction", "i1", std::nullopt, "short answers", kNow}}};
  const std::string existing = add("preference", "Brief answers", "nimbo");
  storage::set_procedure_embedding(s, storage::active_procedures(s), {{1.0f, 0.0f}});
  struct Case {
    float y;
    int64_t added, reinforced;
  };
  for (const auto& c : {Case{0.5268f, 1, 0}, Case{0.5102f, 0, 1}}) {
    const float x = c.y > 0.52f ? 0.85f : 0.86f;
    next_vectors = {{x, c.y}};
    auto pass = apply(ops(R"({"op": "add", "kind": "preference", "title": "Keep replies short", "evidence": ["I1"]})"));
    EXPECT_EQ(pass.added, c.added) << x;
    EXPECT_EQ(pass.reinforced, c.reinforced) << x;
    exec("DELETE FROM procedure_evidence WHERE procedure_id <> '" + existing + "'");
    exec("DELETE FROM procedures WHERE id <> '" + existing + "'");
  }
  EXPECT_EQ(embedded.back(), std::vector<std::string>{"preference : Keep replies short.  "});
  // A reply of the wrong length gives no vectors: the new item waits for one.
  next_vectors = {{1.0f, 0.0f}, {1.0f, 0.0f}};
  auto pass = apply(ops(R"({"op": "add", "kind": "preference", "title": "Keep replies short", "evidence": ["I1"]})"));
  EXPECT_EQ(pass.added, 1);
  EXPECT_EQ(count("SELECT count(*) FROM procedures WHERE embedding IS NULL"), 1);
}

// Replies the applier cannot trust are read as no operations at all.
TEST_F(Playbook, RepliesAreReadStrictlyAndBounded) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string reply;
    size_t dropped;
  };
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += fmt::format(R"({}{{"op": "retire", "id": "P{}"}})", i ? "," : "", i + 1);
  const Case cases[] = {
      {"Here you go:\n```json\n" + ops(R"({"op": "retire", "id": "P1"})") + "\n```\nDone.", 1},
      {ops(fifteen), 12},
      {R"({"operations": [{"op": "retire", "op": "retire", "id": "P1"}]})", 0},
      {R"({"operations": [{"op": "retire", "id": 7}]})", 0},
      {R"({"operations": [{"op": "add", "steps": "a"}]})", 0},
      {R"({"operations": )" + deep + "}", 0},
      {"no json at all", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(c.reply).dropped.size(), c.dropped) << c.reply.substr(0, 60);
  EXPECT_EQ(apply(ops(fifteen)).dropped.back(), "retire of an unknown item P12");

  // The members are read as written (within a far ceiling that never
  // splits a character); the add clips them to the item's limits.
  auto read = procedural::read_ops(ops(fmt::format(R"({{"op": "add", "title": "{}", "steps": [{}]}})",
                                                   std::string(300, 'e') + "é",
                                                   R"("a","b","c","d","e","f","g","h","i","j","k","l","m")")));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].title, std::string(300, 'e') + "é");
  EXPECT_EQ(read[0].steps.size(), 13u);
  EXPECT_EQ(procedural::read_ops(ops(fmt::format(R"({{"op": "add", "title": "{}"}})", std::string(5000, 'e'))))[0]
                .title.size(),
            4000u);

  std::string title;
  for (int i = 0; i < 30; ++i) title += fmt::format("{}word{:02}", i ? " " : "", i);  // 209 characters
  material.sources = {{"E1", {"episode", "e1", std::nullopt, "Release", kNow}},
                      {"E3", {"episode", "e3", std::nullopt, "Release", kNow + kDay}}};
  std::string steps = R"("")";
  for (int i = 0; i < 13; ++i) steps += fmt::format(R"(,"step {}")", i);
  const auto added = apply(ops(fmt::format(
      R"({{"op": "add", "kind": "workflow", "title": "{}", "steps": [{}], "evidence": ["E1", "E3"]}})", title, steps)));
  EXPECT_EQ(added.added, 1) << (added.dropped.empty() ? "" : added.dropped[0]);
  const std::string kept = procedural::clip(title, 140);
  EXPECT_TRUE(kept.ends_with("…")) << kept;
  EXPECT_EQ(one("SELECT title FROM procedures WHERE kind = 'workflow'"), kept);
  // The empty step is dropped before the first 12 are kept.
  EXPECT_EQ(one("SELECT json_array_length(steps) || ':' || json_extract(steps, '$[11]') FROM procedures WHERE kind = "
                "'workflow'"),
            "12:step 11");
}

TEST_F(Playbook, ReviseContradictAndRetireRespectWhatIsTheirs) {
  const std::string learned = add("style", std::string(150, 't'), "", "tentative", "body = '" + std::string(150, 'b') + "'");
  const std::string taught = add("style", "Taught", "", "user_confirmed", "origin = 'user'");
  const std::string confirmed = add("style", "Confirmed", "", "user_confirmed");
  material.playbook = {{"P1", learned}, {"P2", taught}, {"P3", confirmed}};
  material.sources = {{"M1", msg("1", "hey")}, {"M2", msg("2", "yo")}};
  auto pass = apply(ops(fmt::format(R"({{"op": "revise", "id": "P1", "title": "{}", "body": "", "evidence": ["M1"]}},
      {{"op": "revise", "id": "P3", "title": "New", "evidence": ["M1"]}},
      {{"op": "retire", "id": "P2"}},
      {{"op": "reinforce", "id": "P1", "evidence": ["M9"]}},
      {{"op": "contradict", "id": "P7", "evidence": ["M1"]}},
      {{"op": "merge", "id": "P1"}})",
                                    std::string(120, 'n'))));
  EXPECT_EQ(pass.dropped,
            (std::vector<std::string>{"revision of \"" + std::string(150, 't') + "\" would lose most of it",
                                      "retire of P2: it is theirs", "reinforce of P1 without evidence it was shown",
                                      "contradict of an unknown item P7", "unknown operation merge"}));
  EXPECT_EQ(pass.reinforced, 2);  // the refused revision and the revise of their own item
  EXPECT_EQ(one("SELECT title FROM procedures WHERE id = '" + confirmed + "'"), "Confirmed");
  EXPECT_EQ(one("SELECT stance FROM procedure_evidence WHERE procedure_id = '" + confirmed + "'"), "for");

  pass = apply(ops(fmt::format(R"({{"op": "revise", "id": "P1", "title": "{}", "body": "{}", "evidence": ["M2"]}},
                                  {{"op": "contradict", "id": "P1", "evidence": ["M2"]}})",
                               std::string(100, 'n'), std::string(50, 'm'))));
  EXPECT_EQ(pass.revised, 1);
  EXPECT_EQ(pass.contradicted, 1);
  EXPECT_EQ(one("SELECT title, body FROM procedures WHERE id = '" + learned + "'"),
            std::string(100, 'n') + "|" + std::string(50, 'm'));
  EXPECT_EQ(one("SELECT stance FROM procedure_evidence WHERE procedure_id = '" + learned + "' AND source_id = '2'"),
            "against");
}

// Rejected by the user after the material was built: the revision is
// refused and the title they rejected stays as it was.
TEST_F(Playbook, AReviseOfAnItemRejectedDuringThePassIsRefused) {
  const std::string id = add("style", "Exclamation marks everywhere");
  material.playbook = {{"P3", id}};
  material.sources = {{"M1", msg("1", "great!!")}};
  ASSERT_EQ(storage::reject_procedure(s, id, kNow), 1);
  auto pass = apply(ops(R"({"op": "revise", "id": "p3", "title": "Exclamation marks in every message",
                           "evidence": ["M1"]})"));
  EXPECT_EQ(pass.dropped, std::vector<std::string>{"revise of p3: they rejected it"});
  EXPECT_EQ(pass.revised + pass.reinforced, 0);
  EXPECT_EQ(one("SELECT title, status FROM procedures WHERE id = '" + id + "'"),
            "Exclamation marks everywhere|rejected");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_evidence WHERE procedure_id = '" + id + "'"), 1);
}

TEST_F(Playbook, AnAddedLessonIsScopedToNimboAndGetsThePersonOfItsEvidence) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p1', 'Zed', 1)");
  material.sources = {{"T1", {"task", "t1", "p1", "Chase invoice", kNow}}};
  auto pass = apply(ops(R"({"op": "add", "kind": "lesson", "scope": "Mail", "person": "Nobody Known",
                           "title": "Do not chase invoices", "evidence": ["T1"]})"));
  EXPECT_EQ(pass.added, 1);
  EXPECT_EQ(one("SELECT scope, person_id, confidence FROM procedures"), "nimbo|p1|tentative");
}

TEST_F(Playbook, EmbedPendingStoresVectorsOnlyWhenTheyAllCame) {
  add("workflow", "Ship a release", "Mail", "tentative", "steps = '[\"a\",\"b\"]', \"trigger\" = 'after a call'");
  next_vectors = {};
  EXPECT_EQ(procedural::embed_pending(s, embed, 8), 0u);
  EXPECT_EQ(embedded.back(), std::vector<std::string>{"workflow Mail: Ship a release Steps: a; b When: after a call"});
  next_vectors = {{0.1f, 0.2f}};
  EXPECT_EQ(procedural::embed_pending(s, embed, 8), 1u);
  EXPECT_EQ(storage::active_procedures(s)[0].embedding, (std::vector<float>{0.1f, 0.2f}));
  procedural::EmbedFn failing = [](const std::vector<std::string>&) -> Result<Vectors> { return fail("down"); };
  add("style", "Other");
  EXPECT_EQ(procedural::embed_pending(s, failing, 8), 0u);
}

TEST_F(Playbook, MaterialOfANewUserIsTheEmptyPlaybook) {
  auto m = procedural::material_with(s, kNow, {});
  EXPECT_EQ(m.text, "THE PLAYBOOK NOW (what Nimbo already knows about how they work):\n  (empty)\n");
  EXPECT_TRUE(m.sources.empty());
}

TEST_F(Playbook, MaterialTokensThePlaybookMessagesAndTurns) {
  add("style", "Short lines", "WhatsApp", "confirmed", "support = 3, days_seen = 3, body = 'No greeting'");
  add("lesson", "Rejected one", "", "tentative", "status = 'rejected'");
  exec("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, last_message_at) VALUES "
       "('c1', 'WhatsApp', 'k1', 'Mum', 0, 0, 0)");
  for (int i = 0; i < 10; ++i)
    exec(fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) VALUES ('c1', "
                     "'outgoing', 'message {}', 'h{}', {})",
                     i, i, kNow - (10 - i) * 60'000));
  exec("INSERT INTO sessions (id, title, kind, source_app, started_at, status) VALUES ('s1', 'Chat', 'chat', 'x', 1, "
       "'done')");
  exec(fmt::format("INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) VALUES "
                   "('s1', 0, 'user', 'shorter please', {0}), ('s1', 1, 'assistant', 'Sure.', {1})",
                   kNow - 10'000, kNow - 5'000));
  auto all = storage::all_procedures(s);
  storage::note_procedure_use(s, {all[0].id}, "chat", kNow - 5'000 - 180'000);
  auto m = procedural::material_with(s, kNow, all);
  EXPECT_NE(m.text.find("  P1 [style · WhatsApp; confirmed; for 3 / against 0, 3 day(s)] Short lines -- No greeting\n"),
            std::string::npos)
      << m.text;
  EXPECT_NE(m.text.find("  - [lesson] Rejected one\n"), std::string::npos);
  EXPECT_NE(m.text.find("  Q1 they said: shorter please\n      Nimbo: Sure. [playbook in play: P1]\n"),
            std::string::npos);
  // A thread gives its six newest messages.
  EXPECT_NE(m.text.find("  WhatsApp -- \"Mum\" (direct):\n    M1 (Tue 14 Nov) message 4\n"), std::string::npos)
      << m.text;
  EXPECT_EQ(m.sources.count("M6"), 1u);
  EXPECT_EQ(m.sources.count("M7"), 0u);
  EXPECT_EQ(m.playbook.at("P1"), all[0].id);
}

TEST_F(Playbook, StandingOrderAndTheTextKeys) {
  procedural::Procedure p;
  p.origin = "user";
  p.last_seen_at = p.updated_at = kNow;
  EXPECT_DOUBLE_EQ(procedural::standing_score(p, kNow), 1.0);
  p.origin = "learned";
  p.confidence = "tentative";
  EXPECT_DOUBLE_EQ(procedural::standing_score(p, kNow), 0.5);
  p.support = 1;
  EXPECT_NEAR(procedural::standing_score(p, kNow + 45 * kDay), (2.0 / 3) * (0.5 + 0.5 * std::exp(-1.0)), 1e-12);
  EXPECT_EQ(procedural::normalise("  Hello,  WORLD!! 42 "), "hello world 42");
  EXPECT_EQ(procedural::token_key("[e14]"), "E14");
  EXPECT_EQ(procedural::token_key("P 2"), "P2");
  EXPECT_EQ(procedural::token_key("--"), "");
}

TEST_F(Playbook, LearningIsDueAfterTwelveHoursOrOnABadStamp) {
  struct Case {
    std::optional<std::string> stamp;
    int64_t now;
    bool due;
  };
  const Case cases[] = {{std::nullopt, 0, false},
                        {std::nullopt, 43'200'000, true},
                        {"1000", 43'200'999, false},
                        {"1000", 43'201'000, true},
                        {"12abc", 0, true},
                        {"-9223372036854775808", 9'000'000'000'000, true},
                        {"99999999999999999999", 0, true}};
  for (const auto& c : cases) EXPECT_EQ(procedural::learning_due(c.stamp, c.now), c.due) << c.stamp.value_or("-");
}

TEST_F(Playbook, TheUsersOwnEdits) {
  EXPECT_EQ(procedural::teach(s, "Routine", "", "x", "", {}).error(), "Routine is not a kind of procedure");
  EXPECT_EQ(procedural::teach(s, "style", "", "   ", "", {}).error(), "A procedure needs a line saying what it is.");
  auto id = procedural::teach(s, "style", " Mail ", " Short ", "", {});
  ASSERT_TRUE(id);
  EXPECT_EQ(one("SELECT scope, title, origin, confidence FROM procedures WHERE id = '" + *id + "'"),
            "Mail|Short|user|user_confirmed");
  ASSERT_TRUE(procedural::edit(s, *id, "Shorter", "", {" a ", "", "  "}));
  EXPECT_EQ(one("SELECT steps FROM procedures WHERE id = '" + *id + "'"), "[\"a\"]");
  ASSERT_TRUE(procedural::reject(s, *id));
  ASSERT_TRUE(procedural::confirm(s, *id));
  EXPECT_EQ(one("SELECT status, confidence FROM procedures WHERE id = '" + *id + "'"), "active|user_confirmed");
  for (auto r : {procedural::edit(s, "pr_none", "t", "", {}), procedural::confirm(s, "pr_none"),
                 procedural::reject(s, "pr_none")})
    EXPECT_EQ(r.error(), "Nimbo does not have that one.");
  // A row that cannot be written is a failure, not an id.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON procedures BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(procedural::teach(s, "style", "", "Again", "", {}).error(), "Nimbo could not save that procedure.");
}

TEST_F(Playbook, BlocksRecordTheirUsesOnTheirSurface) {
  EXPECT_EQ(procedural::standing_block(s, "voice"), "");
  EXPECT_EQ(procedural::block_for_dictation(s), "");
  EXPECT_EQ(procedural::block_for_task_help(s, "anything", 4, "draft"), "");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses"), 0);

  for (int i = 0; i < 5; ++i) add("preference", fmt::format("Help {}", i), i ? "nimbo" : "Nimbo", "confirmed");
  add("preference", "Hunch", "nimbo", "tentative");
  for (int i = 0; i < 9; ++i) add("style", fmt::format("Other {}", i), "Mail", "confirmed", "days_seen = 3");
  const std::string block = procedural::standing_block(s, "situation");
  EXPECT_TRUE(block.starts_with("HOW THE USER WORKS (procedural memory"));
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 1 + 11 + 1);
  EXPECT_EQ(block.find("Hunch"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE surface = 'situation'"), 11);

  // 5 standing and N = 4: at most 9 lines.
  const std::string asked = procedural::block_for_ask(s, "other mail", std::nullopt, 4);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1 + 9 + 1);
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE surface = 'ask'"), 9);

  EXPECT_EQ(procedural::block_for_review(s, "", std::nullopt, 8, "dream").size(), 5u);
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE surface = 'dream'"), 5);
  EXPECT_FALSE(procedural::block_for_dictation(s).empty());
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE surface = 'dictation'"), 9);
}

TEST_F(Playbook, OneLinePerProcedure) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p1', 'Zed', 1)");
  struct Case {
    const char* set;
    const char* line;
  };
  const Case cases[] = {
      {"kind = 'style', scope = 'Mail', title = 'Short..', \"trigger\" = 'at night.', confidence = 'confirmed', "
       "days_seen = 1",
       "- [style · Mail] Short When: at night. (they said so)"},
      {"kind = 'preference', scope = 'NIMBO', title = 'Brief', confidence = 'confirmed', days_seen = 3, steps = "
       "'[\"a\",\"b\"]'",
       "- [how to help] Brief Steps: 1) a 2) b (seen on 3 days)"},
      {"kind = 'routine', title = 'Mail', body = 'Before work.', person_id = 'p1', days_seen = 1",
       "- [routine · with Zed] Mail. Before work. (hunch, seen on 1 day)"},
      {"kind = 'routine', title = 'Mail', days_seen = 0, origin = 'user'", "- [routine] Mail (they told Nimbo)"},
      {"kind = 'routine', title = 'Mail', days_seen = 0", "- [routine] Mail (hunch, seen on 0 days)"},
      {"kind = 'routine', title = 'Mail', confidence = 'user_confirmed'", "- [routine] Mail (they confirmed this)"},
  };
  const std::string id = add("style", "x");
  for (const auto& c : cases) {
    exec(fmt::format("UPDATE procedures SET scope = '', body = '', \"trigger\" = '', steps = '[]', person_id = NULL, "
                     "origin = 'learned', confidence = 'tentative', {} WHERE id = '{}'",
                     c.set, id));
    EXPECT_EQ(procedural::line_for(s, storage::active_procedures(s)[0], false), c.line);
  }
  // With evidence: "for" rows only, the same excerpt once, at most three.
  exec("UPDATE procedures SET kind = 'style', scope = '', title = 'Short', confidence = 'confirmed', days_seen = 2");
  for (auto [k, stance, text] : {std::tuple{"1", "for", "OK!"}, {"2", "for", "ok"}, {"3", "against", "no"},
                                 {"4", "for", "b"}, {"5", "for", "c"}, {"6", "for", "d"}})
    exec(fmt::format("INSERT INTO procedure_evidence (procedure_id, stance, source_kind, source_id, excerpt, seen_at) "
                     "VALUES ('{}', '{}', 'message', '{}', '{}', {})",
                     id, stance, k, text, 100 - std::stoi(k)));
  const auto p = storage::active_procedures(s)[0];
  EXPECT_EQ(procedural::line_for(s, p, true), "- [style] Short Seen in: \"OK!\"; \"b\"; \"c\" (seen on 2 days)");
  EXPECT_EQ(procedural::line_for(s, p, false), "- [style] Short e.g. \"OK!\" (seen on 2 days)");
}

TEST_F(Playbook, DraftingAndDictationTakeOnlyWritingItems) {
  add("style", "LinkedIn voice", "linkedin · posts");
  add("preference", "X threads", "twitter");
  add("preference", "Nowhere", "");
  add("style", "Everywhere", "");
  add("workflow", "Post on X", "X");
  add("preference", "Reply in one line", "Mail");
  add("preference", "Prefers mornings", "Mail");
  const std::string li = procedural::block_for_drafts(s, "LINKEDIN");
  EXPECT_TRUE(li.starts_with("HOW THEY WRITE ON LINKEDIN (learned"));
  EXPECT_NE(li.find("LinkedIn voice"), std::string::npos);
  EXPECT_NE(li.find("Everywhere"), std::string::npos);
  EXPECT_EQ(li.find("X threads"), std::string::npos);
  const std::string x = procedural::block_for_drafts(s, "x");
  EXPECT_TRUE(x.starts_with("HOW THEY WRITE ON X ("));
  EXPECT_NE(x.find("X threads"), std::string::npos);
  EXPECT_EQ(x.find("LinkedIn voice"), std::string::npos);
  EXPECT_EQ(x.find("Nowhere"), std::string::npos);
  EXPECT_EQ(x.find("Post on X"), std::string::npos);
  const std::string d = procedural::block_for_dictation(s);
  EXPECT_NE(d.find("Reply in one line"), std::string::npos);
  EXPECT_EQ(d.find("Prefers mornings"), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE surface = 'draft'"), 4);
}

TEST_F(Playbook, RankingEdges) {
  add("style", "Short replies", "Slack", "confirmed");
  const std::string zed = add("style", "Formal", "", "confirmed", "person_id = NULL");
  procedural::RankFilter none;
  EXPECT_TRUE(procedural::rank(s, "   ", std::nullopt, none, 5, kNow).empty());
  EXPECT_TRUE(procedural::rank(s, "short", std::nullopt, none, 0, kNow).empty());
  procedural::RankFilter empty_kinds;
  empty_kinds.kinds = std::vector<std::string>{};
  EXPECT_TRUE(procedural::rank(s, "short", std::nullopt, empty_kinds, 5, kNow).empty());
  procedural::RankFilter app;
  app.app = "slack";
  auto ranked = procedural::rank(s, "   ", std::nullopt, app, 5, kNow);
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].title, "Short replies");
  // The tool's lines carry their evidence; its uses go on "tool".
  auto lines = procedural::rank(s, "short", std::nullopt, std::optional<std::string>{}, kNow, 6);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  procedural::record_uses(s, {(*lines)[0].id}, "tool");
  EXPECT_EQ(count("SELECT count(*) FROM procedure_uses WHERE surface = 'tool'"), 1);
  (void)zed;
}

TEST(ProceduralFilters, AtOrBeforeKeepsOrder) {
  std::vector<int64_t> times = {5, 10, 11, 3};
  procedural::at_or_before(times, 10, [](int64_t t) { return t; });
  EXPECT_EQ(times, (std::vector<int64_t>{5, 10, 3}));
}

}  // namespace
