// Page commands through the real program's POST /invoke: a page's log line
// cleaned and cut, popover lines also in tray.log, and the helper card's
// opacity kept within its range and announced.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "storage/storage.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(PageCommandsProgram, PageLinesAreCleanedAndCutAndPopoverLinesReachTrayLog) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  Child child({"--headless"}, {});
  const uint16_t port = ready_port(child);
  const std::string token = token_of(home);
  EventStream events(port, token);

  struct Case {
    std::string line, printed;
  } cases[] = {
      {std::string(1000, 'x'), std::string(300, 'x')},
      // Control characters go before the count: 300 characters remain.
      {"\t\n" + std::string(299, 'y') + "\x7f" + "zz", std::string(299, 'y') + "z"},
      {"tab\there\nand\r\nthere \xc2\x85 end", "tabhereandthere  end"},
      {"popover after show: visible=true", "popover after show: visible=true"},
      {"Popover is not a tray line", "Popover is not a tray line"},
  };
  for (const auto& c : cases) {
    Response r = invoke(port, token, "log_from_page", {{"line", c.line}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "null");
    child.wait_for(R"(\[page\] \d\d:\d\d:\d\d\.\d{3} )" + c.printed + "\n");
  }
  // The page's own mistake is the envelope's to answer.
  EXPECT_EQ(invoke(port, token, "log_from_page").status, 422);

  // The card opacity beyond its range is kept at 100 and announced as such.
  Response r = invoke(port, token, "set_meeting_assist_settings", {{"opacity", 250}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"auto":true,"suggest":true,"private":true,"opacity":100})"));
  events.read_until("event: helper-card-opacity\ndata: 100\n");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  EXPECT_EQ(storage::Storage::open().get_string_setting("helper_card_opacity"), "100");
  const std::string tray = testsupport::slurp(home.root() / ".local/state/Quillet/tray.log");
  EXPECT_TRUE(std::regex_match(tray, std::regex(R"(\d+ \[front: [^\]\n]*\] \[page\] popover after show: visible=true\n)")))
      << tray;
}

}  // namespace
