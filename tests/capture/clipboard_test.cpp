// Our X clipboard owner on a private X server: what it offers is read whole
// by another client (small pieces and INCR ones), a new offer replaces the
// old one, a release leaves the clipboard unowned, and the owner's thread,
// asleep between requests, still answers each one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clipboard.h"
#include "tests/app/xvfb.h"

namespace {

// DISPLAY pointed at a server of the test's own for the test's length.
struct OwnDisplay {
  testapp::Xvfb x;
  std::string saved;
  bool had = false;
  OwnDisplay() {
    if (const char* d = std::getenv("DISPLAY")) had = true, saved = d;
    if (!x.display().empty()) setenv("DISPLAY", x.display().c_str(), 1);
  }
  ~OwnDisplay() {
    if (had) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");
  }
};

std::string utf8_of(const clip::Snapshot& s) {
  for (const auto& [target, bytes] : s.targets)
    if (target == "UTF8_STRING") return bytes;
  return {};
}

TEST(Clipboard, AnotherClientReadsWhatIsOfferedUntilItIsReleased) {
  OwnDisplay display;
  ASSERT_FALSE(display.x.display().empty()) << "Xvfb did not start";
  auto owner = clip::open_x11();
  ASSERT_TRUE(owner) << owner.error();
  auto reader = clip::open_x11();
  ASSERT_TRUE(reader) << reader.error();

  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a line", "Send Priya the signed lease by Thursday."},
      // Larger than one piece: sent in INCR parts.
      {"a long text", std::string(700u << 10, 'x') + "end"},
      {"a second short offer after the long one", "Book the dentist."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE((*owner)->offer({{"UTF8_STRING", c.text}, {"text/plain", c.text}})) << c.name;
    const auto snap = (*reader)->snapshot();
    EXPECT_TRUE(snap.owned) << c.name;
    const std::string read = utf8_of(snap);
    // Compared as a flag: a failure must not print 700 KB.
    EXPECT_TRUE(read == c.text) << c.name << ": read " << read.size() << " bytes of " << c.text.size();
    EXPECT_TRUE((*owner)->wait_fetched(0, 5000)) << c.name << ": the owner saw the read";
  }

  (*owner)->release();
  const auto after = (*reader)->snapshot();
  EXPECT_FALSE(after.owned);
  EXPECT_TRUE(after.targets.empty());
}

}  // namespace
