// The writing context of a dictation, from a real database: the app's kind,
// the names and terms, the vocabulary block and the recogniser's prompt.
#include <gtest/gtest.h>

#include "storage/storage.h"
#include "storage/vocab/vocab.h"
#include "storage/world/world.h"
#include "tests/storage/storage_fixture.h"
#include "voice/dictation_context.h"

namespace {

TEST(DictationContext, KindFromTheAppNameWithLinuxNamesAndStrayMarks) {
  struct Case {
    const char* app;
    const char* kind;
  };
  for (const auto& c : std::vector<Case>{{"Slack", "a chat"},
                                         {"Microsoft Word\u2122", "a document"},
                                         {"  Gmail. ", "an email"},
                                         {"iTerm", "a text box"},
                                         {"iTerm2", "code"},
                                         {"Thunderbird", "an email"},
                                         {"LibreOffice Writer", "a document"},
                                         {"gnome-terminal", "code"},
                                         {"Telegram Desktop", "a chat"},
                                         {"gedit", "a document"},
                                         // Not among the kinds' apps, nor the twin of one.
                                         {"Element", "a text box"},
                                         {"kitty", "a text box"},
                                         {"X", "a chat"},
                                         {"Firefox", "a text box"},
                                         {"", "a text box"}}) {
    SCOPED_TRACE(c.app);
    EXPECT_EQ(dictation::kind_of(c.app), c.kind);
  }
}

TEST(DictationContext, TheTitleNamesAServiceOrSiteInsideABrowser) {
  struct Case {
    const char* front;
    std::optional<std::string> title;
    const char* name;
    std::optional<std::string> site;
  };
  for (const auto& c : std::vector<Case>{{"Firefox", "WhatsApp \u2014 Mozilla Firefox", "WhatsApp", "WhatsApp"},
                                         {"Chromium", "Roadmap - Google Docs - Chromium", "Google Docs", "Google Docs"},
                                         {"Firefox", "   ", "Firefox", std::nullopt},
                                         {"gedit", std::nullopt, "gedit", std::nullopt}}) {
    SCOPED_TRACE(c.front);
    std::optional<std::string_view> title;
    if (c.title) title = *c.title;
    const auto got = dictation::app_name_from(c.front, title);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.site, c.site);
  }
}

TEST(DictationContext, LatinLettersFollowTheKindOrTheSamples) {
  EXPECT_TRUE(dictation::latin_only("code", {"\u0928\u092e\u0938\u094d\u0924\u0947"}));
  EXPECT_FALSE(dictation::latin_only("a chat", {}));
  EXPECT_TRUE(dictation::latin_only("a chat", {"kal milte hain", "theek hai bhai", "caf\u00e9 at 5", "ok", "sure"}));
  // One sample in five in Devanagari is already too many.
  EXPECT_FALSE(dictation::latin_only("a chat", {"\u0920\u0940\u0915", "a", "b", "c", "d"}));
  EXPECT_FALSE(dictation::has_non_latin_letter("na\u00efve \u0141\u00f3d\u017a"));
  EXPECT_TRUE(dictation::has_non_latin_letter("hi \u0928"));
}

class DictationStore : public ::testing::Test {
 protected:
  DictationStore() : db(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())) {}
  void row(const std::string& kind, const std::string& text, const std::string& heard, const std::string& app,
           int times = 1) {
    for (int i = 0; i < times; ++i) storage::vocab_learn(db, kind, text, heard, "you", app, "on", 1000 + i);
  }
  void entity(const std::string& name, const std::string& kind = "project") {
    storage::upsert_world_entity(db, storage::EntitySighting{name, kind, "a thing", std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt, {}},
                                 storage::EntitySource{"", "Slack", "", "thread"});
  }
  storage_test::TempDir dir;
  storage::Storage db;
};

TEST_F(DictationStore, NamesAndTermsKeepShortDistinctPhrasesOnly) {
  db.set_string_setting("user_name", "Mira Kovac");
  row("word", "Kubernetes", "", "");
  row("word", "quillet", "", "");  // the product's own name in another case
  entity("Project Atlas");
  entity("ab");                                     // 2 bytes
  entity("one two three four");                     // 4 words
  entity(std::string(41, 'n'));                     // 41 bytes
  entity("Pineapple Pizza", "preference");          // a preference is no term
  const auto names = dictation::names_and_terms(db, "Slack");
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_EQ(names.front(), "Quillet");
  EXPECT_TRUE(has("Mira Kovac"));
  EXPECT_TRUE(has("Kubernetes"));
  EXPECT_TRUE(has("Project Atlas"));
  EXPECT_FALSE(has("quillet"));
  EXPECT_FALSE(has("ab"));
  EXPECT_FALSE(has("one two three four"));
  EXPECT_FALSE(has(std::string(41, 'n')));
  EXPECT_FALSE(has("Pineapple Pizza"));
  EXPECT_LE(names.size(), 60u);
}

TEST_F(DictationStore, TheVocabularyBlockPutsThisAppsSoundsFirst) {
  EXPECT_EQ(vocab::prompt_block_from(db, "Slack"), "");
  row("sound", "Quillet", "quill it", "zoom", 5);
  row("sound", "Nimbo", "nimble", "slack");
  row("keep", "gonna", "", "");
  row("shortcut", "my address", "addr", "");
  EXPECT_EQ(vocab::prompt_block_from(db, "Slack"),
            "HOW THEY SAY THINGS (their accent, learned from their own fixes; when the words as heard sound like the "
            "left side, write the right): \u201cnimble\u201d means Nimbo; \u201cquill it\u201d means Quillet\n"
            "LEAVE AS SAID (they changed these back when corrected; never change them): gonna\n"
            "SHORTCUT PHRASES (keep these words exactly as said; they are replaced after): \u201caddr\u201d\n");
}

TEST_F(DictationStore, ThePromptNamesTheSpeakerAndWhatTheyWorkOn) {
  EXPECT_EQ(dictation::transcription_prompt(db).rfind("The speaker is dictating into a text box on their computer: ", 0),
            0u);
  db.set_string_setting("user_name", " Mira ");
  entity("Atlas");
  entity("Ravi", "person");
  const std::string p = dictation::transcription_prompt(db);
  EXPECT_EQ(p.rfind("Mira is dictating", 0), 0u);
  EXPECT_NE(p.find("Agents, Ask Nimbo. Things they work on: Atlas."), std::string::npos);

  const auto c = dictation::gather_from(db, "Slack", std::nullopt);
  EXPECT_EQ(c.writing_context.rfind("WHERE THEY ARE TYPING: Slack (a chat).\n", 0), 0u);
  EXPECT_FALSE(c.latin_only);
}

}  // namespace
