// Acting in a real app on the rig (X, openbox, AT-SPI): typing, sending,
// clearing, pasting and bringing a window forward, with the fixture app
// reporting what its boxes really hold.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <filesystem>

#include "capture/screen_look.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "platform/image.h"
#include "support/loopback_server.h"
#include "core/text.h"
#include "tests/capture/rig.h"
#include "tests/capture/rig_desk.h"

namespace rig {
bool iconify(unsigned long window);
}

namespace {

using namespace std::chrono_literals;
using namespace screen_look;
using json = nlohmann::json;

// Whether the draft left the box, with the sentence.
std::string sending(const Result<std::string>& r) { return r ? "sent: " + *r : "not sent: " + r.error(); }

std::string fixture(const char* name) { return std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/" + name; }

struct RigActing : ::testing::Test {
  rig::Desktop desktop;
  rig::Child app;

  void SetUp() override {
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    ASSERT_TRUE(desktop.start_fixture(app));
    ASSERT_TRUE(rig::open_rig_desk(app.pid()));
    set_typed_draft(std::nullopt);
  }
  void TearDown() override {
    set_typed_draft(std::nullopt);
    install_desk(nullptr);
  }
  void run(const std::string& c) {
    app.send(c);
    ASSERT_TRUE(app.expect("ok")) << c;
  }
  json report() { return rig::report(app); }
  std::string field(const std::string& name) { return rig::fixture_field(app, name); }
  // Puts the cursor in a box and waits until the bus says so.
  void focus(const std::string& name) {
    run("focus " + name);
    ASSERT_TRUE(rig::wait_until([] { return focus_is_text_box(); }, 20s));
  }
};

TEST_F(RigActing, TypesExactlyAndRefusesASecondDraft) {
  run("field msg");
  focus("msg");
  const std::string text = "Can you send the deck by Friday? \u2615";
  auto r = type_into_focused("Fixture", text, {}, true, false, false);
  ASSERT_TRUE(r) << typing_outcome_text(r.error());
  EXPECT_TRUE(r->verified);
  EXPECT_EQ(field("msg"), text);
  EXPECT_EQ(typed_draft()->text, text);
  auto again = type_into_focused("Fixture", "more", {}, true, false, false);
  ASSERT_FALSE(again);
  EXPECT_TRUE(std::holds_alternative<EarlierTextStillThere>(again.error()));
  EXPECT_EQ(field("msg"), text);
}

TEST_F(RigActing, ASelectionIsNeverTypedOver) {
  run("field note Hello there");
  focus("note");
  run("select note 0 5");
  auto sel = type_into_focused("Fixture", "typed", {}, true, true, false);
  ASSERT_FALSE(sel);
  EXPECT_TRUE(std::holds_alternative<SelectionWouldBeReplaced>(sel.error()));
  EXPECT_EQ(field("note"), "Hello there");
}

TEST_F(RigActing, SendsFromASendboxOnly) {
  run("sendbox chat");
  focus("chat");
  ASSERT_TRUE(type_into_focused("Fixture", "Deck is in the shared folder", {}, true, false, false));
  EXPECT_EQ(sending(send_draft(false)), "sent: Sent in Fixture.");
  auto rep = report();
  EXPECT_EQ(rep["sent"], json::array({"Deck is in the shared folder"}));

  run("keepbox keep");
  focus("keep");
  ASSERT_TRUE(type_into_focused("Fixture", "This one stays put", {}, true, false, false));
  EXPECT_EQ(sending(send_draft(false)),
            "not sent: I pressed Return but the draft is still in Fixture's box; it may need Send pressed there.");
}

TEST_F(RigActing, ClearLeavesTheEarlierTextAfterAnEmoji) {
  run("field msg Hi \U0001F44B\U0001F3FD ");
  focus("msg");
  ASSERT_TRUE(type_into_focused("Fixture", "Done \U0001F44D\U0001F3FD", {}, true, true, false));
  EXPECT_EQ(field("msg"), "Hi \U0001F44B\U0001F3FD Done \U0001F44D\U0001F3FD");
  EXPECT_EQ(clear_draft().value_or(""), "Cleared your draft from Fixture's box.");
  EXPECT_EQ(field("msg"), "Hi \U0001F44B\U0001F3FD ");
}

TEST_F(RigActing, RichPasteAndTheClipboardComesBack) {
  run("copy the user's own clipboard");
  run("field plain");
  focus("plain");
  auto r = type_into_focused("Fixture", "## Plan\n- ship it", {}, true, false, true);
  ASSERT_TRUE(r) << typing_outcome_text(r.error());
  EXPECT_EQ(field("plain"), "Plan\n\u2022 ship it");
  app.send("clipboard");
  EXPECT_EQ(app.line(20s), "\"the user's own clipboard\"");
}

TEST_F(RigActing, RichPasteIntoAWebEditorAndMentions) {
  app.send("html https://chat.example/ " + fixture("editor.html"));
  ASSERT_TRUE(app.expect("loaded"));
  // Into the editor through its own focus.
  ASSERT_TRUE(rig::wait_until([&] {
    auto a = desk()->ax->application(app.pid());
    if (!a) return false;
    std::vector<ax::Element> stack{*a};
    while (!stack.empty()) {
      auto e = stack.back();
      stack.pop_back();
      if (desk()->ax->editable(e) && desk()->ax->string_attr(e, "AXTitle") == "Message") return desk()->ax->focus(e);
      if (auto k = desk()->ax->children(e)) stack.insert(stack.end(), k->begin(), k->end());
    }
    return false;
  }, 30s));
  ASSERT_TRUE(rig::wait_until([] { return focus_is_text_box(); }, 20s));
  auto r = type_into_focused("Fixture", "Thanks @anna and @zed for this", {"Anna Kim", "Zed"}, true, false, false);
  ASSERT_TRUE(r) << typing_outcome_text(r.error());
  EXPECT_EQ(r->mentions, (std::vector<std::pair<std::string, bool>>{{"Anna Kim", true}, {"Zed", false}}));
  const std::string html = report()["editor"];
  EXPECT_NE(html.find("<span class=\"tag\" contenteditable=\"false\">@Anna Kim</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("and for this"), std::string::npos) << html;  // no space left where @zed was

  set_typed_draft(std::nullopt);
  auto rich = type_into_focused("Fixture", "## Plan\nShip **Friday**", {}, true, true, true);
  ASSERT_TRUE(rich) << typing_outcome_text(rich.error());
  const std::string after = report()["editor"];
  EXPECT_NE(after.find("<h2>Plan</h2>"), std::string::npos) << after;
}

TEST_F(RigActing, TheBackWindowComesForward) {
  rig::Child other;
  ASSERT_TRUE(desktop.start_fixture(other, "Other"));
  ASSERT_TRUE(rig::wait_until([&] { return is_frontmost(other.pid()); }));
  auto w = bring_to_front(std::string("fixture"));
  ASSERT_TRUE(w) << typing_outcome_text(w.error());
  EXPECT_EQ(w->owner_pid, app.pid());
  EXPECT_TRUE(is_frontmost(app.pid()));
  auto wins = list_windows(true);
  ASSERT_FALSE(wins.empty());
  EXPECT_EQ(wins.front().owner_name, "Fixture");
}

std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST_F(RigActing, AWindowPictureStaysInMemory) {
  testsupport::LoopbackServer server;
  setenv("OPENAI_API_KEY", "sk-test", 1);
  backend::reset_for_tests();
  endpoints::Table t;
  t.openai = server.base_url();
  endpoints::set(t);
  const std::string said = "APP: Fixture; OPEN: the form. Name: Ada";
  server.set_fallback(testsupport::Reply::json(
      200, json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", said}}}}}}}.dump()));
  run("title Quarterly form");
  run("field name Ada Lovelace wrote the first program for the Analytical Engine");
  // A temporary folder of this test's own: nothing may appear in it.
  char tmpl[] = "/tmp/quillet-look-XXXXXX";
  const std::filesystem::path tmp = mkdtemp(tmpl);
  setenv("TMPDIR", tmp.c_str(), 1);
  auto r = read_window_picture();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->window.owner_name, "Fixture");
  EXPECT_EQ(r->text, said);
  ASSERT_EQ(server.request_count(), 1u);
  const json body = json::parse(server.requests()[0].body);
  const std::string user = body["messages"][1]["content"][0]["text"];
  EXPECT_EQ(user, "The window: Fixture, titled \"Quarterly form\".");
  std::string url = body["messages"][1]["content"][1]["image_url"]["url"];
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  url.erase(0, prefix.size());
  std::string jpeg(url.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(jpeg.data()), reinterpret_cast<const unsigned char*>(url.data()),
                          static_cast<int>(url.size()));
  ASSERT_GT(n, 0);
  jpeg.resize(static_cast<size_t>(n));
  EXPECT_GE(jpeg.size(), 2000u);
  auto pic = image::decode(jpeg);
  ASSERT_TRUE(pic);
  EXPECT_LE(std::max(pic->width, pic->height), 1600);
  EXPECT_GT(pic->width, 100);

  // A banking window is refused before any picture is taken.
  run("title My bank");
  ASSERT_TRUE(rig::wait_until([] { auto w = window_of_app(); return w && w->title == "My bank"; }, 10s));
  auto refused = read_window_picture();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Nimbo never reads"), std::string::npos);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(entries(tmp).empty());  // no picture file, no folder
  unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);
  endpoints::set({});
  backend::reset_for_tests();
  unsetenv("OPENAI_API_KEY");
}

TEST_F(RigActing, AnIconifiedWindowCountsFromTwoHundredByOneTwenty) {
  auto w = list_windows(true);
  ASSERT_FALSE(w.empty());
  // Iconify the fixture through the window manager, then ask for it.
  ASSERT_TRUE(rig::iconify(w.front().window_number));
  ASSERT_TRUE(rig::wait_until([&] { return list_windows(true).empty(); }, 10s));
  auto all = list_windows(false);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_GE(all[0].width, 200);
  auto back = bring_to_front(std::string("fixture"));
  ASSERT_TRUE(back) << typing_outcome_text(back.error());
  EXPECT_TRUE(rig::wait_until([&] { return !list_windows(true).empty(); }, 10s));
}

}  // namespace
