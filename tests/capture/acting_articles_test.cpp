// Replacing an article in another app's box: the Notepad backup proven
// before anything is pasted, the formatted version checked word for word,
// and the box chosen around a title field.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "acting_fixture.h"
#include "app/headless_shell.h"
#include "core/log.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "tests/storage/storage_fixture.h"

namespace {

using namespace screen_look;
using testsupport::Reply;

const std::string kOld =
    "Our launch went well this week and the team shipped every piece we promised to the early customers on time";
const std::string kLong = kOld + " " + kOld + " " + kOld;  // 57 words: read from the box

class Articles : public acting_test::Acting {
 protected:
  void SetUp() override {
    Acting::SetUp();
    // A version left waiting by an earlier test is stale by now.
    static int round = 0;
    clock.advance_ms(2'000'000 * ++round);
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    box->value = kOld;
    box->caret = static_cast<int64_t>(text::char_count(kOld));
    setenv("OPENAI_API_KEY", "sk-test", 1);
    backend::reset_for_tests();
    endpoints::Table t;
    t.openai = server.base_url();
    endpoints::set(t);
  }
  void TearDown() override {
    endpoints::set({});
    backend::reset_for_tests();
    unsetenv("OPENAI_API_KEY");
    Acting::TearDown();
  }
  static std::string model_says(const std::string& content) {
    return nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
  }
  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  testsupport::LoopbackServer server;
};

TEST_F(Articles, ARewriteKeepsTheOldTextInTheNotepad) {
  EXPECT_EQ(replace_article(*db).error(), "Nothing formatted is waiting. Ask them which article to format.");
  EXPECT_EQ(replace_article_question(*db, "Fixture", std::string(" Launch "), "## Week one\nWe shipped it all, **on time**."),
            "Shall I replace the article in the box with the new version? Your current text goes to your Notepad first, "
            "and Ctrl+Z undoes it.");
  auto done = replace_article(*db);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done,
            "The new version is in the article. The old one is in your Notepad as \"Before the rewrite: Launch\", and "
            "Ctrl+Z undoes it.");
  EXPECT_EQ(box->value, "Week one\nWe shipped it all, on time.");
  auto notes = storage::list_nimbo_notes(*db, 5);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, kOld);
  EXPECT_EQ(notes[0].origin, "backup");
  // The version is spent; the placed article is what the next format reads.
  EXPECT_FALSE(replace_article(*db));
  box->value = "short";
  EXPECT_EQ(find_article(*db, "")->source, "your article \"Launch\" as I typed it");
}

TEST_F(Articles, AFailedBackupProofPastesNothing) {
  // A near-identical backup from a minute ago: the Notepad hands back that
  // note, whose body is not this text.
  ASSERT_TRUE(storage::insert_nimbo_note(*db, "Before the rewrite: Launch", kOld + " indeed", "backup", std::nullopt));
  replace_article_question(*db, "Fixture", std::string("Launch"), "A new version entirely.");
  keyboard->log.clear();
  auto done = replace_article(*db);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "I couldn't save a copy of your current text first, so I changed nothing.");
  EXPECT_EQ(keyboard->log, (std::vector<std::string>{"ctrl+a", "right"}));
  EXPECT_TRUE(board->offers.empty());
  EXPECT_EQ(box->value, kOld);
}

TEST_F(Articles, FormattingChecksEveryWordThenReplaces) {
  box->value = kLong;
  box->caret = static_cast<int64_t>(text::char_count(kLong));
  // The first try drops words; the second keeps them all.
  server.enqueue(Reply::json(200, model_says("## Launch\n" + kOld)));
  server.enqueue(Reply::json(200, model_says("```markdown\n## Launch\n" + kOld + "\n\n- " + kOld + "\n\n**" + kOld + "**\n```")));
  vlog::Capture log;
  EXPECT_EQ(prepare_format(app, "make it readable", std::string("Fixture")),
            "Formatting it now, keeping every word; it goes into the box by itself in a few seconds, with their old "
            "text kept in the Notepad. Tell them that in a few words.");
  // The thread logs its replacement last, after its read-back.
  for (int i = 0; i < 400 && log.text().find("[look] formatted the article in Fixture") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(box->value, "Launch\n" + kOld + "\n\n\u2022 " + kOld + "\n\n" + kOld);
  auto notes = storage::list_nimbo_notes(*db, 5);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Before formatting: the article");
  EXPECT_EQ(notes[0].body, kLong);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_NE(server.requests()[1].body.find("Keep every word this time."), std::string::npos);
}

TEST_F(Articles, TheTitleBoxSendsTheArticleToTheLargestOtherBox) {
  window->kids.clear();
  auto title = window->add(text_box("Post title", "Launch"));
  title->frame = ax::Frame{10, 10, 600, 30};
  auto body = window->add(text_box("Body", kOld));
  body->frame = ax::Frame{10, 60, 600, 400};
  tree->set_focus(title);
  replace_article_question(*db, "Fixture", std::string("Launch"), "The whole new body text goes right here now.");
  auto done = replace_article(*db);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(title->value, "Launch");
  EXPECT_EQ(body->value, "The whole new body text goes right here now.");
  EXPECT_EQ(largest_box({}, std::nullopt), std::nullopt);
}

}  // namespace

namespace {

class Forms : public Articles {
 protected:
  void SetUp() override {
    Articles::SetUp();
    server.set_fallback(Reply::json(200, model_says(R"({"allowed":true})")));
    window->kids.clear();
    title = window->add(text_box("Title"));
    title->frame = ax::Frame{10, 10, 600, 30};
    body = window->add(text_box("Story"));
    body->frame = ax::Frame{10, 60, 600, 400};
    tree->set_focus(title);
  }
  ax::MemRef title, body;
};

TEST_F(Forms, BodiesGoBesideTheTitleBox) {
  // One short line goes where the cursor is, even in the title box.
  ASSERT_TRUE(pick_boxes(std::string("Fixture"), "Launch week", {}, {}));
  EXPECT_EQ(title->value, "Launch week");
  set_typed_draft(std::nullopt);
  // Several lines go into the largest other box.
  ASSERT_TRUE(pick_boxes(std::string("Fixture"), "First line\nsecond line", {}, {}));
  EXPECT_EQ(body->value, "First line\nsecond line");
  // Asking for a box by a name that fits none or two.
  EXPECT_TRUE(std::holds_alternative<NoSuchBox>(pick_boxes(std::string("Fixture"), "x", {}, {std::string("price"), false}).error()));
  EXPECT_TRUE(std::holds_alternative<NothingToType>(pick_boxes(std::string("Fixture"), "  ", {}, {}).error()));
}

TEST_F(Forms, SavedNotesByTitleOrLast) {
  EXPECT_EQ(type_saved_note(*db, "last", "User: type my piece", std::string("Fixture"), {}),
            "There is no saved piece in the Notepad to type. Nothing was typed. Say so plainly; never write a new one "
            "in its place.");
  ASSERT_TRUE(storage::insert_nimbo_note(*db, "Plan for the launch", "Older words about something", "spoken", std::nullopt));
  clock.advance_ms(20 * 60'000);
  ASSERT_TRUE(storage::insert_nimbo_note(*db, "The launch plan for May", "# The launch plan for May\nWe start on the 4th.",
                                         "checkin", std::nullopt));
  EXPECT_EQ(type_saved_note(*db, "last", "User: type it", std::string("Fixture"), {}),
            "More than one saved note could be meant: The launch plan for May, Plan for the launch. Nothing was typed. "
            "Ask them which one.");
  EXPECT_NE(type_saved_note(*db, "\u201Cbudget\u201D", "User: type it", std::string("Fixture"), {})
                .find("No saved note matches \"\u201Cbudget\u201D\". Nothing was typed. The newest are: The launch plan for "
                      "May, Plan for the launch."),
            std::string::npos);
  // "launch plan" is a run inside one title only; the repeated heading is
  // left out of the body, and the title goes into its box.
  EXPECT_EQ(type_saved_note(*db, "launch plan", "User: type my launch plan", std::string("Fixture"), {}),
            "Typed the saved note \"The launch plan for May\" (11 words) into Story, word for word from the Notepad. "
            "Nothing is posted. The title went into the \"Title\" box. Tell them which saved note you typed, by its "
            "title.");
  EXPECT_EQ(body->value, "We start on the 4th.");
  EXPECT_EQ(title->value, "The launch plan for May");
}

TEST_F(Forms, EmptyingABoxKeepsTheUsersTextFirst) {
  tree->set_focus(body);
  body->value = "Words the user wrote themselves";
  body->caret = 31;
  auto r = empty_box(*db, std::string("Fixture"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Emptied the box. What was in it is in their Notepad as \"Text in Fixture before Nimbo replaced it\", and "
                "Ctrl+Z undoes it.");
  EXPECT_EQ(body->value, "");
  EXPECT_EQ(storage::list_nimbo_notes(*db, 5).at(0).body, "Words the user wrote themselves");
  // Only the assistant's own draft: no copy.
  ASSERT_TRUE(type_into_focused("Fixture", "my own draft words", {}, true, false, false));
  EXPECT_EQ(empty_box(*db, std::string("Fixture")).value_or(""), "Emptied the box.");
  EXPECT_EQ(storage::list_nimbo_notes(*db, 5).size(), 1u);
  EXPECT_FALSE(typed_draft());
}

}  // namespace

#include "capture/paste.h"
#include "platform/image.h"

namespace {

std::string small_jpeg(int w = 64, int h = 48) {
  image::Rgb rgb{w, h, std::string(static_cast<size_t>(w) * h * 3, '\x80')};
  return image::jpeg_scaled(rgb, 1600, 70).value();
}

TEST(Pictures, ShrinkEncodeDecode) {
  image::Rgb wide{3200, 1000, std::string(3200u * 1000 * 3, '\x40')};
  auto jpeg = image::jpeg_scaled(wide, 1600, 70);
  ASSERT_TRUE(jpeg);
  auto back = image::decode(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1600);
  EXPECT_EQ(back->height, 500);
  auto png = image::png(*back);
  ASSERT_TRUE(png);
  EXPECT_EQ(image::decode(*png)->width, 1600);
  EXPECT_FALSE(image::decode("not a picture"));
}

TEST_F(Articles, APictureIsPastedAsPngAndTheClipboardComesBack) {
  board->now = clip::Snapshot{{{"UTF8_STRING", "mine"}, {"text/html", "<b>mine</b>"}}, true};
  EXPECT_TRUE(paste::paste_picture(small_jpeg()));
  ASSERT_EQ(board->offers.size(), 2u);
  ASSERT_EQ(board->offers[0].size(), 1u);
  EXPECT_EQ(board->offers[0][0].first, "image/png");
  EXPECT_EQ(image::decode(board->offers[0][0].second)->width, 64);
  EXPECT_EQ(board->now.targets.size(), 2u);  // every target of the user's is back
  EXPECT_EQ(keyboard->log, (std::vector<std::string>{"ctrl+v"}));
  // Bytes that are no picture: no key, the clipboard untouched.
  keyboard->log.clear();
  EXPECT_FALSE(paste::paste_picture("<html>"));
  EXPECT_TRUE(keyboard->log.empty());
  EXPECT_EQ(board->now.targets.size(), 2u);
}

TEST_F(Articles, APhotoIsPickedFetchedAndCredited) {
  endpoints::Table t;
  t.openai = server.base_url();
  t.backend = server.base_url();
  endpoints::set(t);
  backend::set_session_token(std::string("tok"));
  nlohmann::json images = nlohmann::json::array();
  images.push_back({{"width", 1150}, {"height", 1000}, {"title", "too square"}, {"url", "u0"}});
  images.push_back({{"width", 1151}, {"height", 1000}, {"title", "desk at dawn"}, {"url", "u1"}});
  images.push_back({{"width", 3000}, {"height", 1000}, {"title", "harbour"}, {"url", "u2"}, {"credit", "A"}, {"licence", "B"}});
  server.enqueue(Reply::json(200, nlohmann::json{{"images", images}}.dump()));
  server.enqueue(Reply::json(200, model_says("Sure. {\"pick\": 2} done")));
  server.enqueue(Reply::with(200, small_jpeg()));
  EXPECT_EQ(add_image_now(std::string("Fixture"), "a calm harbour", "photo", " harbour "),
            "The photo is in at the cursor. It's A, B; put that in its caption. Nothing is posted.");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[1].body.find("1. desk at dawn\\n2. harbour\\n"), std::string::npos);
  EXPECT_NE(reqs[2].body.find("u2"), std::string::npos);

  // The cursor in a password field: nothing pasted.
  auto pw = window->add(ax::node("AXSecureTextField"));
  tree->set_focus(pw);
  server.enqueue(Reply::json(200, nlohmann::json{{"url", server.base_url() + "/p.jpg"}, {"id", "7"}}.dump()));
  server.enqueue(Reply::with(200, small_jpeg()));
  server.enqueue(Reply::with(204, ""));
  board->offers.clear();
  EXPECT_EQ(add_image_now(std::string("Fixture"), "an idea", "illustration", ""),
            "The cursor is in a password field there, so I didn't type it.");
  EXPECT_TRUE(board->offers.empty());
  backend::set_session_token(std::nullopt);
}

}  // namespace
