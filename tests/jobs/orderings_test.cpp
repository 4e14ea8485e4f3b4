// The order of duplicate meeting loops and of vocabulary rows in a prompt.
#include <algorithm>

#include <gtest/gtest.h>

#include "jobs/shared_rules.h"
#include "storage/loops/loops.h"

namespace {

storage::Task loop(const std::string& id, std::optional<std::string> contact, const std::string& description,
                   int64_t created_at) {
  storage::Task t;
  t.id = id;
  t.contact = std::move(contact);
  t.description = description;
  t.created_at = created_at;
  return t;
}

TEST(MeetingLoopOrder, LoopsNamingPeopleFirstThenTheOlder) {
  std::vector<storage::Task> loops = {
      loop("bare prefix", std::nullopt, "Call with ", 1),
      loop("lower case", std::nullopt, "call with Grace", 2),
      loop("only me", "Ada Lovelace", "Sync", 3),
      loop("newer named", std::nullopt, "Call with Grace and Alan", 9),
      loop("older named", "Grace, Ada", "Sync", 5),
  };
  std::stable_sort(loops.begin(), loops.end(),
                   [](const auto& a, const auto& b) { return mail::meeting_loop_order(a, b, "Ada Lovelace"); });
  std::vector<std::string> ids;
  for (const auto& l : loops) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"older named", "newer named", "bare prefix", "lower case", "only me"}));
  EXPECT_EQ(mail::join_names("Grace, Ada and Alan", "Ada Lovelace"), (std::vector<std::string>{"Grace", "Alan"}));
  EXPECT_FALSE(mail::join_names(std::nullopt, "Ada"));
}

struct VocabRow {
  std::string word;
  std::string apps;
  int64_t count;
};

TEST(VocabularyOrder, RowsOfTheCurrentAppFirstThenByCount) {
  std::vector<VocabRow> rows = {{"a", "slack", 9},      {"b", "mail, zoom", 5}, {"c", "Zoom", 7},
                                {"d", "mail,zoom", 2}, {"e", "zoom", 2},       {"f", "notes", 1}};
  vocab::order_for_app(rows, " Zoom ");
  std::string order;
  for (const auto& r : rows) order += r.word;
  EXPECT_EQ(order, "deacbf");
}

}  // namespace
