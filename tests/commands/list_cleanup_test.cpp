// The clean-up rules over the lists the commands count and store.
#include <gtest/gtest.h>

#include "commands/list_cleanup.h"

namespace {

using List = std::vector<std::string>;

TEST(ListCleanup, LoopsDoneSinceATime) {
  auto loop = [](std::string id, std::string status, std::optional<int64_t> completed) {
    storage::Task t;
    t.id = std::move(id);
    t.status = std::move(status);
    t.completed_at = completed;
    return t;
  };
  const std::vector<storage::Task> loops = {
      loop("a", "done", 1000),  loop("b", "done", 999),     loop("c", "done", std::nullopt),
      loop("d", "open", 2000),  loop("e", "Done", 2000),    loop("f", "done", 5000),
  };
  List ids;
  for (const storage::Task& t : commands::loops_done_since(loops, 1000)) ids.push_back(t.id);
  EXPECT_EQ(ids, (List{"a", "f"}));
  // The result points into the list itself.
  EXPECT_EQ(&commands::loops_done_since(loops, 1000).front().get(), &loops[0]);
  EXPECT_TRUE(commands::loops_done_since({}, 0).empty());
}

TEST(ListCleanup, EntriesASiteListCoversAndHosts) {
  EXPECT_EQ(commands::without_listed_entries({"mail.google.com", "google.com", "docs.google.com", "notgoogle.com",
                                              "https://www.Example.com/x", "example.org"},
                                             {"google.com", "example.com"}),
            (List{"notgoogle.com", "example.org"}));
  EXPECT_EQ(commands::without_listed_entries({"slack.com"}, {}), List{"slack.com"});
  EXPECT_EQ(commands::hosts_of({"https://www.Example.com:8080/path?q=1", "mail.google.com", "", "https://",
                                "  "}),
            (List{"example.com", "mail.google.com"}));
}

}  // namespace
