// What is typed into LibreOffice Calc while every core is busy is stored: the
// capture loop reads the sheet on a loaded machine, where the sheet reports
// its edits late, and each typed line reaches the database at the next
// reads.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "platform/keys.h"
#include "tests/capture/real_apps.h"

namespace {

using namespace std::chrono_literals;
using rig::RealApps;

TEST_F(RealApps, CalcWordsTypedWithEveryCoreBusyAreStored) {
  if (!rig::installed("soffice")) GTEST_SKIP() << "libreoffice-calc is installed by the test command";
  auto csv = write("budget.csv", "Item,Owner,Due\nQ3 budget,Priya,Friday\nTravel plan,Lisbon,Monday\n");
  Office office;
  ASSERT_NO_FATAL_FAILURE(start_calc(csv, office));
  ASSERT_TRUE(run_until([&] { return stored_has("Priya"); })) << stored();

  // A busy loop on every core, ended with the test.
  std::vector<std::unique_ptr<rig::Child>> busy;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    busy.push_back(std::make_unique<rig::Child>());
    ASSERT_TRUE(busy.back()->start({"sh", "-c", "while :; do :; done"}, false));
  }
  auto keyboard = keys::open_xtest();
  ASSERT_TRUE(keyboard) << keyboard.error();
  // From here the loop's clock moves half a minute a step: each line typed
  // is stored by one of the first reads after it.
  rig::SteppedClock stepped;
  auto reads = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find("LibreOffice Calc: nodes=", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (const char* words : {"Dock paint order", "Ferry timetable", "Gate code list"}) {
    SCOPED_TRACE(words);
    vlog::Capture log;
    ASSERT_TRUE((*keyboard)->type_text(words));
    ASSERT_TRUE((*keyboard)->press(keys::kReturn));
    run_until_storing(stepped.clock, [&] { return stored_has(words) || reads(log.text()) >= 3; });
    EXPECT_TRUE(stored_has(words)) << log.text();
  }
  // The first reading's cells stay in what is stored with the new ones.
  EXPECT_TRUE(rows("SELECT content FROM events ORDER BY id DESC LIMIT 1").front().find("Priya") != std::string::npos)
      << stored();
}

}  // namespace
