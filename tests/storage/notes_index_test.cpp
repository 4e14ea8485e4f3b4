// The notes index on a real store: which rows are due and with what text,
// the hash marks that settle them, the order a pass takes them in, and hits
// turned back into things to show.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <fmt/format.h>

#include "google_fixture.h"
#include "storage/notes/notes.h"
#include "storage/remote_memory/remote_memory.h"

namespace {

using google_test::GoogleStore;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class NotesIndex : public GoogleStore {
 protected:
  NotesIndex() {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  void notepad(const std::string& id, const std::string& title, const std::string& body, int64_t at = kT0) {
    exec(fmt::format("INSERT INTO nimbo_notes (id, title, body, origin, created_at) VALUES ('{}', '{}', '{}', "
                     "'written', {})",
                     id, title, body, at));
  }
  void card(const std::string& id, const std::string& note_id, const std::string& title, const std::string& body,
            const std::string& say_sql = "NULL", int64_t at = kT0) {
    exec(fmt::format("INSERT INTO helper_cards (id, note_id, kind, title, body, say, created_at) VALUES ('{}', '{}', "
                     "'answer', '{}', '{}', {}, {})",
                     id, note_id, title, body, say_sql, at));
  }
  // A finished call; `extra` sets more columns.
  void meeting(const std::string& id, const std::string& extra = "", int64_t at = kT0) {
    exec(fmt::format("INSERT INTO meeting_notes (id, service, started_at, ended_at) VALUES ('{}', 'Zoom', {}, {})",
                     id, at, at + kHour));
    if (!extra.empty()) exec(fmt::format("UPDATE meeting_notes SET {} WHERE id = '{}'", extra, id));
  }
  // Every due item as "kind id".
  std::vector<std::string> due(int64_t limit = 100) {
    std::vector<std::string> out;
    for (const auto& item : storage::notes_needing_index(s, limit))
      out.push_back(fmt::format("{} {}", storage::note_kind_name(item.kind), item.id));
    return out;
  }
  std::optional<storage::IndexItem> due_item(const std::string& id) {
    for (auto& item : storage::notes_needing_index(s, 100))
      if (item.id == id) return item;
    return std::nullopt;
  }
  // Marks every due item as indexed with the hash it was offered with.
  void settle() {
    for (const auto& item : storage::notes_needing_index(s, 10000))
      storage::mark_note_indexed(s, item.kind, item.id, item.hash);
  }
};

TEST_F(NotesIndex, EachKindIsIndexedWithItsOwnText) {
  notepad("n-untitled", "  ", "  buy milk  ");
  notepad("n-titled", " Groceries ", "eggs\n");
  card("c-untitled", "m-roster", "", " Their budget is 40k ");
  card("c-say", "m-roster", "Pricing", "They asked about seats", "'  Offer the annual plan  '");
  card("c-blank-say", "m-roster", "Seats", "Ten seats", "'   '");
  meeting("m-roster", "title = '  ', participants = 'Mute\nYou\n Anna \nShow', summary = ' We agreed. '");
  meeting("m-199", "title = 'Short call', transcript = '" + repeat("é", 199) + "'");
  meeting("m-200", "title = 'Enough', transcript = '  " + repeat("é", 1600) + "  '");
  meeting("m-live");
  exec("UPDATE meeting_notes SET ended_at = NULL, summary = 'still going' WHERE id = 'm-live'");
  auto event = gcal("ev1", kT0 + kDay, kT0 + kDay + kHour);
  event.attendees = "Anna Berg <anna@example.com> (accepted)";
  put(event);
  auto sheet = drive("f-sheet", "Budget", "application/vnd.google-apps.spreadsheet", kT0);
  sheet.text = repeat("ü", 7000);
  storage::upsert_gdrive_file(s, sheet);
  storage::upsert_gdrive_file(s, drive("f-deck", "Pitch", "application/vnd.google-apps.presentation", kT0 - kDay));

  struct Case {
    std::string id;
    std::optional<std::string> text;  // none: not offered
  } cases[] = {
      {"n-untitled", "buy milk"},  // the leading line break of an empty title is trimmed away
      {"n-titled", "Groceries\neggs"},
      {"c-untitled", "\nTheir budget is 40k"},  // a card keeps it
      {"c-say", "Pricing\nThey asked about seats\nSay: Offer the annual plan"},
      {"c-blank-say", "Seats\nTen seats"},
      {"m-roster", "Zoom\nWith Anna\nWe agreed."},
      {"m-199", std::nullopt},  // no summary and under 200 characters of transcript
      {"m-200", "Enough\n" + repeat("é", 1500)},
      {"m-live", std::nullopt},  // not over yet
      {"ev1", event.text()},
      {"f-sheet", "Google Sheet: Budget\n" + repeat("ü", 6000)},
      {"f-deck", "Google Slides: Pitch\ntext of Pitch"},
  };
  for (const auto& c : cases) {
    auto item = due_item(c.id);
    ASSERT_EQ(item.has_value(), c.text.has_value()) << c.id;
    if (!item) continue;
    EXPECT_EQ(item->text, *c.text) << c.id;
    EXPECT_EQ(item->hash, storage::content_hash(*c.text)) << c.id;
  }
  EXPECT_EQ(due_item("m-200")->kind, storage::NoteKind::meeting);

  exec("UPDATE meeting_notes SET transcript = transcript || 'é' WHERE id = 'm-199'");
  EXPECT_TRUE(due_item("m-199")) << "200 characters are enough";
}

TEST_F(NotesIndex, AnEditedRowIsDueAgainAndAResavedOneIsNot) {
  notepad("n1", "Plan", "ship the beta");
  auto first = due_item("n1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->hash.size(), 16u);
  EXPECT_EQ(first->hash.find_first_not_of("0123456789abcdef"), std::string::npos) << first->hash;
  storage::mark_note_indexed(s, storage::NoteKind::note, "n1", first->hash);
  EXPECT_EQ(one("SELECT indexed_hash FROM nimbo_notes WHERE id = 'n1'"), first->hash);
  EXPECT_FALSE(due_item("n1"));

  ASSERT_TRUE(storage::update_nimbo_note(s, "n1", "Plan", "ship the beta"));
  EXPECT_FALSE(due_item("n1")) << "saved again with the same text";
  ASSERT_TRUE(storage::update_nimbo_note(s, "n1", "Plan", "ship the beta on Friday"));
  auto edited = due_item("n1");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->text, "Plan\nship the beta on Friday");
  EXPECT_NE(edited->hash, first->hash);

  // A mark in any other form than the 16 lower-case digits is not a match.
  std::string upper = edited->hash;
  for (auto& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  for (const std::string& stored : {upper, edited->hash + " ", edited->hash.substr(1)}) {
    exec(fmt::format("UPDATE nimbo_notes SET indexed_hash = '{}' WHERE id = 'n1'", stored));
    EXPECT_TRUE(due_item("n1")) << "'" << stored << "'";
  }
  // Forgetting embeddings makes every note due again.
  settle();
  storage::forget_embeddings(s);
  EXPECT_TRUE(due_item("n1"));
}

TEST_F(NotesIndex, APassTakesEarlierKindsFirstAndTheRestNextTime) {
  for (int i = 0; i < 25; ++i) notepad(fmt::format("n{:02}", i), "", fmt::format("note {}", i), kT0 + i);
  card("c1", "none", "Card", "body");
  storage::upsert_supermemory_doc(s, {"space", "doc", "Doc", "text", "part text", std::nullopt, kT0}, kT0);

  auto first = due(20);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first.front(), "note n24") << "newest note first";
  EXPECT_EQ(first.back(), "note n05");
  for (const auto& item : storage::notes_needing_index(s, 20))
    storage::mark_note_indexed(s, item.kind, item.id, item.hash);

  EXPECT_EQ(due(20), (std::vector<std::string>{"note n04", "note n03", "note n02", "note n01", "note n00", "card c1",
                                               "smdoc space:doc#0"}));
  EXPECT_EQ(due(0), std::vector<std::string>{});
  EXPECT_EQ(due(-5), std::vector<std::string>{}) << "a negative limit reads as none";
}

TEST_F(NotesIndex, AMarkOnlyEverLandsInItsKindsTable) {
  notepad("same", "", "a note");
  card("same", "none", "", "a card");
  auto note_item = due_item("same");
  ASSERT_TRUE(note_item);
  storage::mark_note_indexed(s, storage::NoteKind::card, "same", note_item->hash);
  EXPECT_EQ(one("SELECT indexed_hash FROM nimbo_notes WHERE id = 'same'"), "NULL");
  EXPECT_EQ(storage::note_kind_from("note' OR 1=1 --"), std::nullopt);
  EXPECT_EQ(storage::note_kind_from("Card"), std::nullopt) << "kinds are exact";
  EXPECT_EQ(storage::note_kind_from("gdoc"), storage::NoteKind::gdoc);
}

TEST_F(NotesIndex, AHitOfEachKindReadsBackReadyToShow) {
  notepad("n1", "Groceries", "milk", kT0 - kHour);
  meeting("m1", "title = 'Pricing sync', participants = 'Mute\nYou\nAnna', transcript = '" + repeat("t", 1600) + "'");
  card("c1", "m1", "Offer", "The annual plan", "' Say the price '", kT0 + 5);
  card("c2", "gone", "Alone", "No call behind it");
  auto event = gcal("ev1", kT0 + kDay, kT0 + kDay + kHour);
  event.attendees = "Anna Berg <anna@example.com> (accepted)";
  put(event);
  auto doc = drive("f1", "Budget", "application/vnd.google-apps.spreadsheet", kT0 - kDay);
  doc.text = repeat("d", 2000);
  storage::upsert_gdrive_file(s, doc);
  storage::upsert_supermemory_doc(s, {"sp", "plain", "Roadmap", "text", "plain part", std::nullopt, kT0}, kT0);
  storage::upsert_supermemory_doc(s, {"sp", "pdf", "Contract", " pdf ", "pdf part", std::nullopt, kT0 + 1}, kT0);
  storage::upsert_supermemory_doc(s, {"sp", "untitled", "  ", "text", "untitled part", std::nullopt, kT0 + 2}, kT0);

  struct Case {
    std::string kind, id;
    std::optional<std::string> shown;  // "title | text | people | at"; none: no hit
  } cases[] = {
      {"note", "n1", fmt::format("Groceries | milk |  | {}", kT0 - kHour)},
      {"card", "c1", fmt::format("Offer | The annual plan\nSay: Say the price | Anna | {}", kT0 + 5)},
      {"card", "c2", fmt::format("Alone | No call behind it |  | {}", kT0)},
      {"meeting", "m1", fmt::format("Pricing sync | {} | Anna | {}", repeat("t", 1500), kT0)},
      {"gcal", "ev1", fmt::format("Event ev1 | {} | Anna Berg | {}", event.text(), kT0 + kDay)},
      {"gdoc", "f1", fmt::format("Budget (Google Sheet) | {} |  | {}", repeat("d", 1500), kT0 - kDay)},
      {"smdoc", "sp:plain#0", fmt::format("Roadmap | plain part |  | {}", kT0)},
      {"smdoc", "sp:pdf#0", fmt::format("Contract (pdf) | pdf part |  | {}", kT0 + 1)},
      {"smdoc", "sp:untitled#0", fmt::format("A document in your Supermemory | untitled part |  | {}", kT0 + 2)},
      {"note", "missing", std::nullopt},
      {"meeting", "n1", std::nullopt},  // an id of another kind's table
      {"episode", "n1", std::nullopt},  // not one of the six kinds
  };
  for (const auto& c : cases) {
    auto hit = storage::note_hit(s, c.kind, c.id);
    ASSERT_EQ(hit.has_value(), c.shown.has_value()) << c.kind << " " << c.id;
    if (!hit) continue;
    std::string people;
    for (const auto& p : hit->people) people += (people.empty() ? "" : ",") + p;
    EXPECT_EQ(fmt::format("{} | {} | {} | {}", hit->title, hit->text, people, hit->at), *c.shown) << c.id;
    EXPECT_EQ(hit->kind, c.kind);
    EXPECT_EQ(hit->ref_id, c.id);
  }
}

TEST(ParticipantNames, CallWindowLabelsAndBlankLinesAreNotPeople) {
  EXPECT_EQ(storage::participant_names("Mute\nYou\nAnna"), std::vector<std::string>{"Anna"});
  EXPECT_EQ(storage::participant_names(" Bo \n\nRAISE HAND\nAnna\nBo\n"), (std::vector<std::string>{"Bo", "Anna", "Bo"}))
      << "lines are trimmed and repeats kept";
  EXPECT_EQ(storage::participant_names(std::nullopt), std::vector<std::string>{});
}

}  // namespace
