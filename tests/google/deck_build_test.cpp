// Building and rebuilding decks against the fake Google with its Slides
// routes, the pictures made by a loopback back end: what reaches Google and
// in which order, what the deck holds afterwards, and the closing sentence.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/log.h"
#include "models/backend.h"
#include "support/loopback_server.h"
#include "tests/google/google_fixture.h"
#include "writing/deck.h"
#include "writing/deck_requests.h"

namespace {

using namespace google_test;
using testsupport::Reply;

constexpr const char* kNotAllowed = "That picture isn't allowed.";

class DeckBuild : public GoogleTest {
 protected:
  void SetUp() override {
    GoogleTest::SetUp();
    if (IsSkipped()) return;
    unsetenv("NIMBO_PROXY_URL");
    auto t = fake.table();
    t.google_slides_api = fake.base();
    t.google_docs_web = "https://slides.test";
    t.backend = images.base_url();
    endpoints::set(t);
    backend::set_session_token("session-1");
    connect_google();
    // A picture per prompt, named after its first words; "FAIL" is refused.
    images.set_responder([](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
      if (r.method != "POST") return Reply::json(204, "");
      std::string prompt = json::parse(r.body)["prompt"];
      if (prompt.find("FAIL") != std::string::npos) return Reply::json(422, json{{"error", kNotAllowed}}.dump());
      std::string name = prompt.substr(0, prompt.find('.'));
      return Reply::json(200, json{{"url", "https://img.test/" + std::to_string(name.size()) + ".png"}, {"id", name}}.dump());
    });
  }
  ~DeckBuild() override { backend::reset_for_tests(); }

  // "METHOD path" of every request Google saw, in order.
  std::vector<std::string> google_calls() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  std::vector<json> batches(const std::string& id) {
    std::vector<json> out;
    for (const auto& r : fake.requests_to("/v1/presentations/" + id + ":batchUpdate"))
      out.push_back(json::parse(r["body"].get<std::string>())["requests"]);
    return out;
  }
  std::vector<std::string> image_calls() {
    std::vector<std::string> out;
    for (const auto& r : images.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  static size_t count_kind(const json& requests, const char* kind) {
    size_t n = 0;
    for (const auto& r : requests) n += r.contains(kind);
    return n;
  }
  std::string outline(const std::string& id) {
    auto o = deck::read_outline(db, id);
    return o ? *o : "ERROR " + o.error();
  }
  void seed(const std::string& id, const std::string& title, const std::vector<std::string>& slide_ids) {
    json slides = json::array();
    for (const auto& s : slide_ids)
      slides.push_back({{"objectId", s}, {"pageElements", json::array()}, {"notes_id", s + ":notes"}, {"notes", ""}});
    fake.state({{"presentations", {{id, {{"title", title}, {"slides", slides}}}}}});
  }

  testsupport::LoopbackServer images;
};

TEST_F(DeckBuild, CreatesTheDeckWithPicturesAndNotes) {
  auto spec = json::parse(R"({"title":" Q3 review ","theme":7,"slides":[
      {"layout":"cover","title":"Q3 review","subtitle":"For the board","image":"A harbour for ann.lee@example.com"},
      {"layout":"bullets","title":"Plan","points":["Hire two","Ship it"],"notes":"Pause here","image":"A desk"},
      {"layout":"quote","title":"Less, but better","subtitle":"A designer"}]})");
  auto built = deck::build(db, spec, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->sentence, "Created in your Google Slides with 2 pictures.");
  EXPECT_EQ(built->link, "https://slides.test/presentation/d/deck00000001/edit");

  EXPECT_EQ(google_calls(), (std::vector<std::string>{
                                "POST /v1/presentations", "POST /v1/presentations/deck00000001:batchUpdate",
                                "GET /v1/presentations/deck00000001", "POST /v1/presentations/deck00000001:batchUpdate"}));
  EXPECT_EQ(json::parse(fake.requests_to("/v1/presentations")[0]["body"].get<std::string>()),
            (json{{"title", " Q3 review "}}));
  auto drawn = batches("deck00000001");
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(count_kind(drawn[0], "createImage"), 2u);
  EXPECT_EQ(drawn[0].back(), (json{{"deleteObject", {{"objectId", "p"}}}}));
  // A theme that is not text gives ember: the cover is on ember's dark page.
  EXPECT_EQ(drawn[0][1]["updatePageProperties"]["pageProperties"]["pageBackgroundFill"]["solidFill"]["color"]["rgbColor"],
            deck::rgb_color("1F1A17"));
  std::string second_id;
  for (const auto& r : drawn[0])
    if (r.contains("createSlide") && r["createSlide"]["insertionIndex"] == 1) second_id = r["createSlide"]["objectId"];
  EXPECT_EQ(drawn[1], json::parse(fmt::format(R"([{{"insertText":{{"objectId":"{}:notes","text":"Pause here"}}}}])",
                                              second_id)));

  // The deck holds exactly the slides asked for: the initial one is gone.
  EXPECT_EQ(outline("deck00000001"),
            "Deck:  Q3 review \n"
            "1. Q3 review | For the board\n"
            "2. Plan | Hire two / Ship it | Q3 review | 2\n"
            "3. \u201C | Less, but better | A designer | Q3 review | 3");

  auto sent = images.requests();
  ASSERT_EQ(sent.size(), 4u);
  std::vector<std::string> prompts;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].method, "POST");
    EXPECT_EQ(sent[i].header("x-nimbo-purpose"), "deck_image");
    EXPECT_EQ(sent[i].header("authorization"), "Bearer session-1");
    prompts.push_back(json::parse(sent[i].body)["prompt"]);
  }
  std::sort(prompts.begin(), prompts.end());
  EXPECT_EQ(prompts[1],
            "A harbour for [email]. Style: editorial photography, soft natural light, calm composition. No text, "
            "letters, numbers, logos or watermarks anywhere in the image.");
  EXPECT_EQ(prompts[0].rfind("A desk. Style: ", 0), 0u);
  // Deleted after the batch, in slide order, the ids encoded.
  EXPECT_EQ(sent[2].method + " " + sent[2].target, "DELETE /v1/images/A%20harbour%20for%20%5Bemail%5D");
  EXPECT_EQ(sent[3].method + " " + sent[3].target, "DELETE /v1/images/A%20desk");
}

TEST_F(DeckBuild, PicturesSlidesCannotFetchAreDropped) {
  fake.state({{"slides_fetch_fails", true}});
  auto spec = json::parse(R"({"title":"T","slides":[{"layout":"image","title":"Harbour","points":["calm"],"image":"A harbour"}]})");
  vlog::Capture log;
  auto built = deck::build(db, spec, std::nullopt);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->sentence, "Created in your Google Slides, without pictures: Google couldn't fetch them.");
  EXPECT_NE(log.text().find("[deck] with pictures failed (Google said 400: There was a problem retrieving the image.) "
                            "-- building without them"),
            std::string::npos)
      << log.text();
  auto drawn = batches("deck00000001");
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(count_kind(drawn[0], "createImage"), 1u);
  EXPECT_EQ(count_kind(drawn[1], "createImage"), 0u);
  EXPECT_NE(drawn[0][0]["createSlide"]["objectId"], drawn[1][0]["createSlide"]["objectId"]);
  // The image slide fell back to the bullets drawing.
  EXPECT_EQ(outline("deck00000001"), "Deck: T\n1. Harbour | calm | T | 1");
  EXPECT_EQ(image_calls(), (std::vector<std::string>{"POST /v1/images", "DELETE /v1/images/A%20harbour"}));
}

TEST_F(DeckBuild, SentenceCountsThePictures) {
  struct Case {
    const char* name;
    std::vector<const char*> images;  // one bullets slide each; null asks for none
    bool signed_in;
    const char* sentence;
    size_t placed;
  } cases[] = {
      {"no picture asked", {nullptr, nullptr}, true, "Created in your Google Slides.", 0},
      {"one made", {"A sea"}, true, "Created in your Google Slides with 1 picture.", 1},
      {"second of three fails", {"A sea", "A FAIL", "A sky"}, true,
       "Created in your Google Slides with 2 of 3 pictures (That picture isn't allowed.).", 2},
      {"all fail", {"A FAIL", nullptr, "Another FAIL"}, true,
       "Created in your Google Slides with 0 of 2 pictures (That picture isn't allowed.).", 0},
      {"signed out of the back end", {"A sea"}, false,
       "Created in your Google Slides with 0 of 1 pictures (pictures need you to be signed in to Quillet).", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = fmt::format("deck{:08}", ++n);
    json spec = {{"title", "T"}, {"slides", json::array()}};
    for (const char* image : c.images) {
      json s = {{"title", "S"}};
      if (image) s["image"] = image;
      spec["slides"].push_back(s);
    }
    backend::set_session_token(c.signed_in ? std::optional<std::string>("session-1") : std::nullopt);
    size_t before = images.request_count();
    auto built = deck::build(db, spec, std::nullopt);
    ASSERT_TRUE(built) << c.name << ": " << built.error();
    EXPECT_EQ(built->sentence, c.sentence) << c.name;
    auto drawn = batches(id);
    ASSERT_EQ(drawn.size(), 1u) << c.name;  // one batch, and no notes to write
    EXPECT_EQ(count_kind(drawn[0], "createImage"), c.placed) << c.name;
    size_t asked = 0;
    for (const char* image : c.images) asked += image != nullptr;
    EXPECT_EQ(images.request_count() - before, c.signed_in ? asked + c.placed : 0) << c.name;
  }
  for (const auto& call : google_calls()) EXPECT_FALSE(call.starts_with("GET")) << call;
}

TEST_F(DeckBuild, RevisesInPlace) {
  seed("deckrevise01", "Old", {"old1", "old2", "extra"});
  // "extra" is added by someone after the build listed the slides.
  fake.script("/v1/presentations/deckrevise01", {{200, R"({"slides":[{"objectId":"old1"},{"objectId":"old2"},{}]})"}});
  auto spec = json::parse(R"({"title":"New title","slides":[
      {"layout":"section","title":"Now"},{"title":"Then","points":["a"],"notes":"Say then"}]})");
  auto built = deck::build(db, spec, std::string("deckrevise01"));
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->sentence, "Updated in your Google Slides.");
  EXPECT_EQ(built->link, "https://slides.test/presentation/d/deckrevise01/edit");
  EXPECT_EQ(google_calls(), (std::vector<std::string>{"GET /v1/presentations/deckrevise01",
                                                      "PATCH /drive/v3/files/deckrevise01",
                                                      "POST /v1/presentations/deckrevise01:batchUpdate",
                                                      "GET /v1/presentations/deckrevise01",
                                                      "POST /v1/presentations/deckrevise01:batchUpdate"}));
  EXPECT_EQ(json::parse(fake.requests_to("/drive/v3/files/deckrevise01")[0]["body"].get<std::string>()),
            (json{{"name", "New title"}}));
  auto drawn = batches("deckrevise01");
  ASSERT_EQ(drawn.size(), 2u);
  json tail = json::array({{{"deleteObject", {{"objectId", "old1"}}}}, {{"deleteObject", {{"objectId", "old2"}}}}});
  EXPECT_EQ(json(std::vector<json>(drawn[0].end() - 2, drawn[0].end())), tail);
  EXPECT_EQ(drawn[1].size(), 1u);
  EXPECT_EQ(drawn[1][0]["insertText"]["text"], "Say then");
  EXPECT_EQ(outline("deckrevise01"), "Deck: New title\n1. 01 | Now\n2. Then | a | New title | 2\n3. ");
}

TEST_F(DeckBuild, RefusedBeforeAnyRequest) {
  struct Case {
    const char* spec;
    std::optional<std::string> replace;
    const char* error;
  } cases[] = {
      {R"({"slides":[{"title":"A","image":"A sea"}]})", "../x", "That deck can't be found."},
      {R"({"slides":[{"title":"A","image":"A sea"}]})", "", "That deck can't be found."},
      {R"({"slides":[{"title":"A","image":"A sea"}]})", "deck/../../drive", "That deck can't be found."},
      {R"({"slides":[{"title":"A","image":"A sea"}]})", std::string(201, 'a'), "That deck can't be found."},
      {R"({"title":"Deck"})", std::nullopt, "The deck has no slides."},
      {R"({"slides":[{"subtitle":"untitled","image":"A sea"}]})", "deckrevise01", "The deck has no slides."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deck::build(db, json::parse(c.spec), c.replace), fail(c.error)) << c.spec;
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(images.request_count(), 0u);
}

TEST_F(DeckBuild, CreateAnswersGoogleGivesBack) {
  const json spec = json::parse(R"({"title":"T","slides":[{"title":"A"}]})");
  fake.script("/v1/presentations", {{403, R"({"error":{"code":403,"message":"The caller does not have permission"}})"},
                                    {200, R"({"slides":[{"objectId":"p"}]})"},
                                    {200, R"({"presentationId":"deckscripted1"})"}});
  EXPECT_EQ(deck::build(db, spec, std::nullopt), fail("Google said 403: The caller does not have permission"));
  EXPECT_EQ(deck::build(db, spec, std::nullopt), fail("Google didn't return the new deck"));
  // Without the first slide's id nothing is deleted: Slides' own slide stays after the new one.
  seed("deckscripted1", "T", {"p"});
  ASSERT_TRUE(deck::build(db, spec, std::nullopt));
  EXPECT_EQ(count_kind(batches("deckscripted1")[0], "deleteObject"), 0u);
  EXPECT_EQ(outline("deckscripted1"), "Deck: T\n1. A | T | 1\n2. ");
}

TEST_F(DeckBuild, FailedBatchesLeavePicturesAndDeckAlone) {
  const json spec = json::parse(R"({"title":"T","slides":[{"title":"A","image":"A sea"}]})");
  fake.script("/v1/presentations/deck00000001:batchUpdate",
              {{400, R"({"error":{"message":"first"}})"}, {400, R"({"error":{"message":"second"}})"}});
  EXPECT_EQ(deck::build(db, spec, std::nullopt), fail("Google said 400: second"));
  EXPECT_EQ(image_calls(), (std::vector<std::string>{"POST /v1/images"}));

  // Without pictures there is no second try.
  seed("deckrevise01", "Old", {"old1"});
  fake.script("/v1/presentations/deckrevise01:batchUpdate", {{400, R"({"error":{"message":"no"}})"}});
  EXPECT_EQ(deck::build(db, json::parse(R"({"slides":[{"title":"A"}]})"), std::string("deckrevise01")),
            fail("Google said 400: no"));
  EXPECT_EQ(batches("deckrevise01").size(), 1u);
  // The old slides stay; the file already carries the new name.
  EXPECT_EQ(outline("deckrevise01"), "Deck: Deck\n1. ");

  EXPECT_EQ(deck::build(db, spec, std::string("deckunknown1")), fail("Google said 404: Requested entity was not found."));
  EXPECT_TRUE(fake.requests_to("/v1/presentations/deckunknown1:batchUpdate").empty());
}

TEST_F(DeckBuild, NotesGoWhereSlidesHaveAShape) {
  const json spec = json::parse(R"({"title":"T","slides":[{"title":"A","notes":"one"},{"title":"B","notes":"two"},
      {"title":"C"}]})");
  fake.script("/v1/presentations/deck00000001",
              {{200, R"({"slides":[{"objectId":"a"},{"objectId":"b","slideProperties":{"notesPage":{"notesProperties":
                  {"speakerNotesObjectId":"b:n"}}}},{"objectId":"c","slideProperties":{"notesPage":{"notesProperties":
                  {"speakerNotesObjectId":"c:n"}}}}]})"}});
  ASSERT_TRUE(deck::build(db, spec, std::nullopt));
  auto drawn = batches("deck00000001");
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[1], json::parse(R"([{"insertText":{"objectId":"b:n","text":"two"}}])"));

  // Reading the notes shapes fails: the deck exists, the build reports the error.
  fake.script("/v1/presentations/deck00000002", {{404, R"({"error":{"message":"gone"}})"}});
  EXPECT_EQ(deck::build(db, spec, std::nullopt), fail("Google said 404: gone"));
  EXPECT_EQ(batches("deck00000002").size(), 1u);
}

TEST_F(DeckBuild, ReadsAnOutline) {
  seed("deckrevise01", "Plan", {"s1", "s2"});
  EXPECT_EQ(outline("deckrevise01"), "Deck: Plan\n1. \n2. ");
  EXPECT_EQ(outline("deckunknown1"), "ERROR Google said 404: Requested entity was not found.");
  size_t before = fake.requests().size();
  EXPECT_EQ(outline("../../drive/v3/files"), "ERROR That deck can't be found.");
  EXPECT_EQ(fake.requests().size(), before);
  auto got = fake.requests_to("/v1/presentations/deckrevise01");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0]["query"]["fields"], "title,slides(pageElements(shape(text(textElements(textRun(content))))))");
}

}  // namespace
