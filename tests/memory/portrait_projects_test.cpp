// The subject catalogue the model groups, its reply read and cleaned, and
// the projects measured.
#include "portrait_fixture.h"

namespace {

using namespace portrait_test;
using portrait::Ep;

Ep ep(const std::string& title, const std::string& activity, std::optional<std::string> subject, int64_t start,
      int64_t minutes, std::vector<std::string> apps = {}) {
  return Ep{title, activity, std::move(apps), std::move(subject), std::nullopt, start, start + minutes * kMin};
}

TEST_F(PortraitTest, CatalogueGroupsSubjectsAndWritesOneLineEach) {
  auto cat = portrait::catalogue({
      ep("Q1 sheet", "admin", "Budget Review", at(2025, 3, 18, 23, 30), 40, {"Numbers", "Mail"}),
      ep("budget review", "admin", "budget review ", at(2025, 3, 17, 10), 21, {"Numbers"}),
      ep("   ", "work", std::nullopt, at(2025, 3, 17, 11), 30),
      ep("Standup", "meeting", "  ", at(2025, 3, 16, 9), 59),
  });
  EXPECT_EQ(cat.text,
            "THE SUBJECTS OF THEIR DAYS (biggest first; time is what Quillet saw):\n"
            "  S1 [admin] Budget Review -- 1h 01m on 2 day(s), 40m late at night; e.g. \"Q1 sheet\" (Numbers, Mail)\n"
            "  S2 [meeting] Standup -- 59m on 1 day(s)\n");
  ASSERT_EQ(cat.tokens.size(), 2u);
  EXPECT_EQ(cat.tokens.at("S1").episodes, (std::vector<size_t>{0, 1}));
  for (auto [m, text] : {std::pair{59, "59m"}, {61, "1h 01m"}, {120, "2h 00m"}, {125, "2h 05m"}})
    EXPECT_EQ(portrait::duration(m), text);
}

TEST_F(PortraitTest, CleaningKeepsFifteenProjectsAndGivesEachSubjectToTheFirst) {
  std::vector<Ep> eps;
  for (int i = 0; i < 200; ++i) eps.push_back(ep("t", "work", fmt::format("subject {}", i), now - (i + 1) * kHour, 200 - i));
  auto cat = portrait::catalogue(eps);
  EXPECT_TRUE(cat.tokens.contains("S150"));
  EXPECT_FALSE(cat.tokens.contains("S151"));

  std::vector<portrait::parse_projects::P> reply = {
      {"  " + std::string(70, 'n') + "  ", {"s1", "[S151]"}},
      {"Launch", {"S3", "S2"}},
      {"Again", {"S3"}},  // S3 is Launch's: nothing left
      {"", {"S4"}},
      {"Open", {}},
  };
  for (int i = 0; i < 10; ++i) reply.push_back({fmt::format("P{}", i), {fmt::format("S{}", 10 + i)}});
  reply.push_back({"Sixteenth", {"S40"}});
  auto clean = portrait::clean_projects(cat, reply);
  ASSERT_EQ(clean.size(), 12u);
  EXPECT_EQ(clean[0].name, std::string(60, 'n'));
  EXPECT_EQ(clean[0].tokens, (std::vector<std::string>{"S1"}));
  EXPECT_EQ(clean[1].tokens, (std::vector<std::string>{"S3", "S2"}));
  EXPECT_EQ(clean.back().name, "P9");
}

TEST(PortraitGroupingReply, ReadsTheObjectBetweenTheFirstAndLastBrace) {
  struct Case {
    const char* reply;
    size_t projects;
  } cases[] = {
      {"```json\n{\"projects\": [{\"name\": \"Launch\", \"includes\": [\"S1\"]}]}\n```", 1},
      {"Here you go. {\"projects\": [{\"name\": \"A\"}, {\"name\": \"B\", \"includes\": []}]} Hope it helps.", 2},
      {"{\"projects\": []} {\"projects\": []}", 0},
      {"{\"projects\": [{\"name\": \"A\", \"name\": \"B\"}]}", 0},
      {"{\"projects\": [{\"name\": \"A\", \"includes\": [1, \"S2\"]}]}", 0},
      {"{\"projects\": [{\"name\": null}]}", 0},
      {"{\"projects\": {}}", 0},
      {"{}", 0},
      {"} nothing {", 0},
      {"no json at all", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(portrait::read_projects(c.reply).size(), c.projects) << c.reply;
  auto p = portrait::read_projects(cases[0].reply);
  EXPECT_EQ(p[0].name, "Launch");
  EXPECT_EQ(p[0].includes, (std::vector<std::string>{"S1"}));
}

TEST_F(PortraitTest, ProjectsAreMeasuredOverTheEpisodesOfTheirSubjects) {
  auto cat = portrait::catalogue({
      ep("site", "work", "Website", at(2025, 3, 19, 23, 30), 50),
      ep("repo", "work", "Repo", at(2025, 3, 19, 10), 90),
      ep("site", "work", "Website", at(2025, 3, 18, 9, 12), 30),
      ep("tax", "admin", "Taxes", at(2025, 3, 18, 14), 200),
  });
  // S1 Taxes, S2 Repo, S3 Website.
  auto projects = portrait::measure_projects(cat, portrait::parse_projects_reply(cat, R"({"projects": [
      {"name": "Quillet", "includes": ["S3", "S2"]}, {"name": "Admin", "includes": ["S1"]}]})"),
                                             4);
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0], (portrait::Project{"Admin", 200, 54, 1, 4, 25, "14:00", 0, 200, {"Taxes"}}));
  // Earliest starts per day: 09:12 and 10:00; the median is the upper one.
  EXPECT_EQ(projects[1], (portrait::Project{"Quillet", 170, 46, 2, 4, 50, "10:00", 50, 90, {"Website", "Repo"}}));
}

}  // namespace
