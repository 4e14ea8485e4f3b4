#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "assistant/memory_tools.h"
#include "tools_fixture.h"

namespace {

using json = nlohmann::json;
using tools_test::ToolsTest;

std::vector<std::string> names(const std::vector<json>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(memory_tools::tool_name(t).value_or("?"));
  return out;
}

// The schemas the models are shown, as one reviewed file: any change to a
// description, a property or the order shows up here.
TEST_F(ToolsTest, SchemasMatchTheReviewedGoldenFile) {
  json all = {{"tool_specs", memory_tools::tool_specs()},
              {"assistant_tools", memory_tools::assistant_tools(store)},
              {"first_offer", memory_tools::tools_for_request(store, false)},
              {"first_offer_with_web_block", memory_tools::tools_for_request(store, true)}};
  const std::string path = std::string(QUILLET_TESTS_DIR) + "/assistant/golden/tool_schemas.json";
  if (getenv("QUILLET_WRITE_GOLDEN")) std::ofstream(path) << all.dump(1) << "\n";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(all.dump(1) + "\n", ss.str());
}

TEST_F(ToolsTest, CatalogueShapes) {
  const auto& specs = memory_tools::tool_specs();
  ASSERT_EQ(specs.size(), 32u);
  EXPECT_EQ(&specs, &memory_tools::tool_specs());
  std::vector<const json*> from_threads(4);
  std::vector<std::thread> threads;
  for (auto& p : from_threads) threads.emplace_back([&p] { p = &memory_tools::tool_specs().front(); });
  for (auto& t : threads) t.join();
  for (auto* p : from_threads) EXPECT_EQ(p, &specs.front());

  EXPECT_EQ(specs[1].dump(),
            R"({"function":{"description":"What Nimbo knows about a person: their relation to the user, role, employer, and recent context.","name":"lookup_person","parameters":{"properties":{"name":{"type":"string"}},"required":["name"],"type":"object"}},"type":"function"})");
  std::vector<std::string> without_required;
  for (const auto& s : specs)
    if (!s["function"]["parameters"].contains("required")) without_required.push_back(s["function"]["name"]);
  EXPECT_EQ(without_required,
            (std::vector<std::string>{"studio_skill", "recent_notes", "show_what_i_can_do", "show_coding_setup",
                                      "open_loops", "look_at_screen", "contacts", "calendar", "documents", "mail",
                                      "list_agents"}));
  EXPECT_EQ(specs[13]["function"]["name"], "revise_presentation");
  EXPECT_EQ(specs[13]["function"]["parameters"]["required"], json::array());
  EXPECT_EQ(specs[18]["function"]["parameters"].dump(), R"({"properties":{},"type":"object"})");
  EXPECT_EQ(specs[12]["function"]["parameters"]["properties"]["slides"],
            specs[13]["function"]["parameters"]["properties"]["slides"]);
  EXPECT_EQ(specs[26]["function"]["parameters"]["properties"]["days"].dump(),
            R"({"maximum":14,"minimum":1,"type":"integer"})");
}

TEST_F(ToolsTest, FirstOfferKeepsTheGroupsBehindMoreTools) {
  const std::vector<std::string> first = {
      "search_web",  "nimbo_speed",      "search_memory",  "lookup_person",    "how_they_work", "recent_notes",
      "show_what_i_can_do", "show_coding_setup", "open_loops", "related_memories", "correct_memory", "look_at_screen",
      "contacts",    "calendar",         "documents",      "mail",             "recent_activity", "more_tools"};
  auto offer = memory_tools::tools_for_request(store, false);
  EXPECT_EQ(names(offer), first);
  auto without_web = first;
  without_web.erase(without_web.begin());
  EXPECT_EQ(names(memory_tools::tools_for_request(store, true)), without_web);
  EXPECT_EQ(names(memory_tools::assistant_tools(store)).size(), 34u);
  EXPECT_EQ(offer.back()["function"]["description"],
            "Opens a group of tools you do not have yet, for the rest of this answer. Call it first whenever the user "
            "wants something made, sent, drafted, booked or done by an agent, then call the tool it opens. Groups: "
            "make: propose a slide deck, a document, a spreadsheet, a calendar event or invite, move or cancel a "
            "calendar event, or an email draft, or change a deck Nimbo made, or type a reply into the app they are in "
            "(WhatsApp, Slack), or type a saved piece back into it; agents: see, message, start, stop or make the "
            "user's agents (they do jobs on websites); posts: search the X and LinkedIn posts the user scrolled past, "
            "use a writing skill, or draft a post.");
  EXPECT_EQ(offer.back()["function"]["parameters"].dump(),
            R"({"properties":{"group":{"enum":["make","agents","posts"],"type":"string"}},"required":["group"],"type":"object"})");

  openai::take_extra_tools();
  EXPECT_EQ(run("more_tools", {{"group", "make"}}),
            "Open now: create_presentation, revise_presentation, create_document, create_spreadsheet, "
            "change_calendar_event, create_calendar_event, type_into_app, type_saved_note, draft_email. Call the one "
            "you need.");
  EXPECT_EQ(openai::take_extra_tools().size(), 9u);
}

// A tool the admin's switches turn off is offered nowhere: not in the full
// list the voice agent follows, not first, not behind more_tools; a group
// left empty is not offered.
TEST_F(ToolsTest, SwitchedOffToolsAreNotOffered) {
  struct Case {
    const char* set;
    std::vector<std::string> gone;
    std::vector<std::string> groups;
  };
  const Case cases[] = {
      {R"({"google_apps":false})",
       {"create_presentation", "revise_presentation", "create_document", "create_spreadsheet",
        "change_calendar_event", "create_calendar_event", "draft_email", "contacts", "calendar", "documents", "mail"},
       {"make", "agents", "posts"}},
      {R"({"agents":false})", {"list_agents", "agent_status", "message_agent", "stop_agent", "make_agent"},
       {"make", "posts"}},
      {R"({"screen_studio":false})", {"search_x_posts", "studio_skill", "draft_x_post"}, {"make", "agents"}},
  };
  for (const auto& c : cases) {
    store.set_string_setting("admin_features", c.set);
    const auto full = names(memory_tools::assistant_tools(store));
    EXPECT_EQ(full.size(), 34u - c.gone.size()) << c.set;
    auto offer = memory_tools::tools_for_request(store, false);
    for (const auto& g : c.gone) {
      EXPECT_EQ(std::ranges::count(full, g), 0) << c.set << " " << g;
      EXPECT_EQ(std::ranges::count(names(offer), g), 0) << c.set << " " << g;
    }
    ASSERT_EQ(names(offer).back(), "more_tools") << c.set;
    EXPECT_EQ(offer.back()["function"]["parameters"]["properties"]["group"]["enum"], json(c.groups)) << c.set;
  }
  store.set_string_setting("admin_features", R"({"google_apps":false})");
  openai::take_extra_tools();
  EXPECT_EQ(run("more_tools", {{"group", "make"}}),
            "Open now: type_into_app, type_saved_note. Call the one you need.");
  openai::take_extra_tools();
  store.set_string_setting("admin_features", "{}");
}

}  // namespace
