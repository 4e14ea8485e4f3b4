// The boolean setting pair: default without a row, true only for "true",
// the setter's row and its after-step.
#include "commands/setting_pair.h"

#include "tests/commands/command_fixture.h"

namespace {

struct SettingPair : command_test::CommandFixture {
  std::vector<bool> seen;
  SettingPair() {
    commands::add_bool_setting_pair(reg, "get_x", "set_x", "x_on", true,
                                    [this](shell::App&, storage::Storage&, bool on) { seen.push_back(on); });
    commands::add_bool_setting_pair(reg, "get_y", "set_y", "y_on", false);
  }
};

TEST_F(SettingPair, GetterReadsOnlyExactTrue) {
  EXPECT_EQ(ok("get_x"), true);  // no row: the default
  EXPECT_EQ(ok("get_y"), false);
  for (auto [stored, expected] : std::vector<std::pair<const char*, bool>>{
           {"true", true}, {"True", false}, {"1", false}, {"", false}, {"false", false}}) {
    db->set_string_setting("x_on", stored);
    EXPECT_EQ(ok("get_x"), expected) << stored;
  }
}

TEST_F(SettingPair, SetterStoresTheRowThenRunsItsStep) {
  EXPECT_EQ(ok("set_x", R"({"on": false})"), nullptr);
  EXPECT_EQ(db->get_string_setting("x_on"), "false");
  EXPECT_EQ(ok("get_x"), false);
  EXPECT_EQ(ok("set_y", R"({"on": true})"), nullptr);
  EXPECT_EQ(db->get_string_setting("y_on"), "true");
  EXPECT_EQ(seen, std::vector<bool>{false});
  EXPECT_EQ(rejected("set_x", R"({})"),
            "invalid args `on` for command `set_x`: command set_x missing required key on");
}

}  // namespace
