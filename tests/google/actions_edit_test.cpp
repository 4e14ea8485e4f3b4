// The edits a card takes before it is confirmed, kind by kind, and the
// detail-word test.
#include <gtest/gtest.h>

#include "app/service_hooks.h"
#include "google/actions.h"

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

actions::PendingAction card_of(const char* kind, const char* title, const char* preview, const char* payload) {
  actions::PendingAction c;
  c.id = "c1";
  c.kind = kind;
  c.title = title;
  c.preview = preview;
  c.payload = ojson::parse(payload);
  return c;
}

TEST(CardEdits, EventsKeepTheirTimeLineAndDatePart) {
  auto card = card_of("event", "Google Calendar · Standup, Wed 4 Mar 2:00 PM",
                      "Standup\nWednesday 4 March, 2:00 PM to 2:30 PM\nInvites go to: a@x.com\n\nOld notes",
                      R"({"title":"Standup","start":"s","description":"Old notes"})");
  EXPECT_EQ(actions::apply_edit(card, json{{"title", " Retro "}, {"description", "  "}, {"start", "ignored"}}),
            std::nullopt);
  EXPECT_EQ(card.title, "Google Calendar · Retro, Wed 4 Mar 2:00 PM");
  EXPECT_EQ(card.preview, "Retro\nWednesday 4 March, 2:00 PM to 2:30 PM\nInvites go to: a@x.com");
  EXPECT_EQ(card.payload.dump(), R"({"title":"Retro","start":"s","description":""})");
  // A number for a title is ignored; a new description follows a blank line.
  EXPECT_EQ(actions::apply_edit(card, json{{"title", 5}, {"description", "Agenda"}}), std::nullopt);
  EXPECT_EQ(card.preview, "Retro\nWednesday 4 March, 2:00 PM to 2:30 PM\nInvites go to: a@x.com\n\nAgenda");
  auto bare = card_of("event", "Google Calendar · Standup", "Standup", R"({"title":"Standup"})");
  actions::apply_edit(bare, json{{"title", "Sync"}});
  EXPECT_EQ(bare.title, "Google Calendar · Sync");
}

TEST(CardEdits, EmailRecipientsEachNeedAnAtSignAndNoLineBreak) {
  const char* payload = R"({"to":["a@x.com"],"subject":"Hi","body":"Old body",)"
                        R"("attach":[{"id":"f1","name":"a.pdf"},{"id":"f2","name":"b.pdf"},"junk"]})";
  struct Case {
    json edit;
    std::optional<std::string> error;
    const char* title;
    const char* preview;
    const char* to;
    const char* attach;
  } cases[] = {
      {{{"to", "b@y.org, Ann"}, {"subject", "New"}}, "Each recipient needs an email address.", "T", "P",
       R"(["a@x.com"])", R"([{"id":"f1","name":"a.pdf"},{"id":"f2","name":"b.pdf"},"junk"])"},
      {{{"to", " ;, "}}, "Each recipient needs an email address.", "T", "P", R"(["a@x.com"])",
       R"([{"id":"f1","name":"a.pdf"},{"id":"f2","name":"b.pdf"},"junk"])"},
      {{{"to", "a@b.com\r\nBcc: x@y.z"}}, "Each recipient needs an email address.", "T", "P", R"(["a@x.com"])",
       R"([{"id":"f1","name":"a.pdf"},{"id":"f2","name":"b.pdf"},"junk"])"},
      {{{"to", json::array({"b@y.org", 3, " c@z.io "})}, {"subject", "   "}, {"body", ""}}, std::nullopt,
       "Email to b@y.org, c@z.io · (no subject)", "To: b@y.org, c@z.io\nSubject: (no subject)\n\nOld body",
       R"(["b@y.org","c@z.io"])", R"([{"id":"f1","name":"a.pdf"},{"id":"f2","name":"b.pdf"},"junk"])"},
      // A name beside the address is the user's to write, as in any mail program.
      {{{"to", "Ann Lee <ann@y.org>; b@y.org"}}, std::nullopt, "Email to Ann Lee <ann@y.org>, b@y.org · Hi",
       "To: Ann Lee <ann@y.org>, b@y.org\nSubject: Hi\n\nOld body", R"(["Ann Lee <ann@y.org>","b@y.org"])",
       R"([{"id":"f1","name":"a.pdf"},{"id":"f2","name":"b.pdf"},"junk"])"},
      {{{"to", "a@b.com\xc2\x85" "Bcc: x@y.z"}}, "Each recipient needs an email address.", "T", "P", R"(["a@x.com"])",
       R"([{"id":"f1","name":"a.pdf"},{"id":"f2","name":"b.pdf"},"junk"])"},
      {{{"attach", json::array({"f2", "zz"})}, {"body", " New body "}}, std::nullopt, "Email to a@x.com · Hi",
       "To: a@x.com\nSubject: Hi\n\nNew body", R"(["a@x.com"])", R"([{"id":"f2","name":"b.pdf"}])"},
      {{{"attach", json::array()}}, std::nullopt, "Email to a@x.com · Hi", "To: a@x.com\nSubject: Hi\n\nOld body",
       R"(["a@x.com"])", "[]"},
  };
  for (const auto& c : cases) {
    auto card = card_of("email", "T", "P", payload);
    EXPECT_EQ(actions::apply_edit(card, c.edit), c.error) << c.edit.dump();
    EXPECT_EQ(card.title, c.title) << c.edit.dump();
    EXPECT_EQ(card.preview, c.preview) << c.edit.dump();
    EXPECT_EQ(card.payload["to"].dump(), c.to) << c.edit.dump();
    EXPECT_EQ(card.payload["attach"].dump(), c.attach) << c.edit.dump();
  }
  auto unattached = card_of("email", "T", "P", R"({"to":["a@x.com"],"subject":"Hi","body":"b"})");
  actions::apply_edit(unattached, json{{"attach", json::array({"f1"})}});
  EXPECT_EQ(unattached.payload.dump(), R"({"to":["a@x.com"],"subject":"Hi","body":"b","attach":[]})");
}

TEST(CardEdits, SheetsDocsMessagesAndWhatCannotChange) {
  auto sheet = card_of("sheet", "T", "P", R"({"title":"Plan","tabs":[{"name":"A","rows":[["h"]]}]})");
  EXPECT_EQ(actions::apply_edit(sheet, json::parse(R"({"tabs":[{"name":"One","rows":[["h"]]},
                                                           {"rows":[["h"],["1"],["2"],["3"],["4"]]}]})")),
            std::nullopt);
  EXPECT_EQ(sheet.title, "Google Sheets · Plan (4 rows)");
  EXPECT_EQ(sheet.preview, "One\nh\n\nSheet2\nh\n1\n2\n3\n4");
  // A failing tabs check keeps the title already applied, not the rebuild.
  EXPECT_EQ(actions::apply_edit(sheet, json{{"title", "Budget"}, {"tabs", "rows"}}), "A sheet needs at least one row.");
  EXPECT_EQ(sheet.payload["title"], "Budget");
  EXPECT_EQ(sheet.title, "Google Sheets · Plan (4 rows)");
  EXPECT_EQ(actions::apply_edit(sheet, json::parse(R"({"tabs":[{"name":"x","rows":[]}]})")),
            "A sheet needs at least one row.");

  auto doc = card_of("doc", "Google Doc · Old", "text", R"({"title":"Old","content":"text"})");
  actions::apply_edit(doc, json{{"title", " New "}, {"content", " "}});
  EXPECT_EQ(doc.title, "Google Doc · New");
  EXPECT_EQ(doc.preview, "text");

  auto message = card_of("message", "Slack · to Ann", "hello", R"({"text":"hello","to":"Ann"})");
  actions::apply_edit(message, json{{"text", "   "}});
  EXPECT_EQ(message.preview, "hello");
  actions::apply_edit(message, json{{"text", " hi there "}});
  EXPECT_EQ(message.preview, "hi there");
  EXPECT_EQ(message.title, "Slack · to Ann");

  for (const char* kind : {"event_move", "event_cancel"}) {
    auto card = card_of(kind, "T", "P", R"({"events":[]})");
    EXPECT_EQ(actions::apply_edit(card, json{{"title", "x"}}), "This can't be changed here.");
    EXPECT_EQ(card.payload.dump(), R"({"events":[]})");
  }
}

TEST(CardEdits, DecksChangeThemeAndTitleButNeverTheirSlides) {
  actions::set_writing_hooks(app_hooks::action_writing_hooks());
  const char* payload = R"({"title":"Talk","theme":"forest","image_style":"",)"
                        R"("slides":[{"layout":"cover","title":"Hello"},{"layout":"bullets","title":"Two"}],)"
                        R"("replace":"deckId12345678"})";
  auto update = card_of("deck_update", "T", "P", payload);
  const std::string slides_before = update.payload["slides"].dump();
  EXPECT_EQ(actions::apply_edit(update, json{{"theme", "No such"}, {"title", " Pitch "}, {"slides", json::array()}}),
            std::nullopt);
  EXPECT_EQ(update.payload["theme"], "ember");
  EXPECT_EQ(update.title, "Google Slides · update Pitch (2 slides)");
  EXPECT_TRUE(update.preview.starts_with("Ember theme\n\n1. Hello")) << update.preview;
  EXPECT_EQ(update.payload["slides"].dump(), slides_before);
  auto slides = card_of("slides", "T", "P", payload);
  actions::apply_edit(slides, json{{"theme", " MIDNIGHT "}});
  EXPECT_EQ(slides.payload["theme"], "midnight");
  EXPECT_EQ(slides.title, "Google Slides · Talk (2 slides)");
  EXPECT_TRUE(slides.preview.starts_with("Midnight theme")) << slides.preview;
  actions::set_writing_hooks({});
}

TEST(DetailWords, TheFirstMentionLinkOrNumberWithoutItsMarks) {
  struct Case {
    const char* text;
    std::optional<std::string_view> word;
  } cases[] = {
      {"see you (#12). ok", "#12"},
      {"thanks @ann, see", "@ann"},
      {"read https://x.org/a?b. now", "https://x.org/a?b"},
      {"http works", "http"},
      {"htt no", std::nullopt},
      {"no details here", std::nullopt},
      {"", std::nullopt},
      {"\"?!\" (,) 3rd", "3rd"},
      {"price \u0663\u0664 only", std::nullopt},  // Arabic-Indic digits do not count
      {"a\u00a0b1", "b1"},                          // split at Unicode white space
  };
  for (const auto& c : cases) EXPECT_EQ(actions::first_detail_word(c.text), c.word) << c.text;
  EXPECT_EQ(actions::trim_word_marks("((\"x.y\"));"), "x.y");
  EXPECT_EQ(actions::trim_word_marks("..."), "");
}

}  // namespace
