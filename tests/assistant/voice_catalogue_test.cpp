// The voice conversation's tool list: its own entries as written, the shared
// catalogue merged in the voice form with shortened descriptions, and the
// names that stand in it twice or once.
#include <gtest/gtest.h>

#include <map>

#include "assistant/memory_tools.h"
#include "voice/voice_catalogue.h"
#include "core/text.h"

namespace {

using json = nlohmann::json;

std::vector<std::string> names_of(const std::vector<json>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t["name"].get<std::string>());
  return out;
}

const json& named(const std::vector<json>& tools, std::string_view name, int nth = 0) {
  for (const auto& t : tools)
    if (t["name"] == name && nth-- == 0) return t;
  static const json none;
  ADD_FAILURE() << "no " << name;
  return none;
}

TEST(VoiceCatalogue, OwnEntriesThenTheSharedCatalogueInOrder) {
  const std::string before = json(memory_tools::tool_specs()).dump();
  auto tools = agent::voice_tools();
  EXPECT_EQ(json(memory_tools::tool_specs()).dump(), before) << "the shared catalogue is left as it was";
  EXPECT_EQ(json(agent::voice_tools()), json(tools)) << "two calls give equal lists";
  EXPECT_EQ(names_of(tools),
            (std::vector<std::string>{
                "get_open_tasks", "get_situation_report", "complete_task", "dismiss_task", "settled_that",
                "snooze_task", "add_task", "rename_task", "set_deadline", "take_notes", "stop_notes", "make_note",
                "show_screen", "forget", "mail_needing_attention", "dismiss_mail_item", "remember", "whats_on_screen",
                "close_visuals", "explain_on_screen", "show_how_it_works", "show_what_i_can_do", "list_agents",
                "make_agent", "message_agent", "agent_status", "show_coding_setup", "whats_in_front",
                "type_into_field", "format_in_place", "replace_in_place", "add_image", "clear_typed", "send_typed",
                "write_piece", "type_saved_note", "help_me_with",
                // the shared catalogue from here on, without its type_saved_note
                "search_memory", "lookup_person", "how_they_work", "search_x_posts", "studio_skill", "draft_x_post",
                "recent_notes", "show_what_i_can_do", "show_coding_setup", "open_loops", "related_memories",
                "correct_memory", "create_presentation", "revise_presentation", "create_document",
                "create_spreadsheet", "change_calendar_event", "create_calendar_event", "look_at_screen",
                "type_into_app", "draft_email", "contacts", "calendar", "documents", "mail", "recent_activity",
                "list_agents", "agent_status", "message_agent", "stop_agent", "make_agent"}));
  std::map<std::string, int> counts;
  for (const auto& n : names_of(tools)) ++counts[n];
  EXPECT_EQ(counts["type_saved_note"], 1);
  for (auto twice : {"show_what_i_can_do", "list_agents", "make_agent", "message_agent", "agent_status",
                     "show_coding_setup"})
    EXPECT_EQ(counts[twice], 2) << twice;
  for (const auto& t : tools) {
    EXPECT_EQ(t.size(), 3u) << t["name"] << ": no chat-completions wrapper";
    EXPECT_EQ(t["parameters"]["type"], "object") << t["name"];
  }
}

TEST(VoiceCatalogue, OwnEntriesGoOutWholeWithTheirExactShape) {
  auto tools = agent::voice_tools();
  EXPECT_EQ(named(tools, "get_open_tasks").dump(),
            R"({"description":"The user's current OPEN tasks with deadlines and overdue status. Use for any question )"
            R"(about tasks, what's due, what's overdue, what's on their plate, or the status of a specific task.",)"
            R"("name":"get_open_tasks","parameters":{"properties":{},"type":"object"}})");
  EXPECT_EQ(named(tools, "snooze_task")["parameters"].dump(),
            R"({"properties":{"hours":{"maximum":168,"minimum":1,"type":"number"},"task":{"type":"string"}},)"
            R"("required":["task","hours"],"type":"object"})");
  const json& typing = named(tools, "type_into_field");
  EXPECT_EQ(text::char_count(typing["description"].get<std::string>()), 885u);
  EXPECT_EQ(text::char_count(typing["parameters"]["properties"]["replace"]["description"].get<std::string>()), 195u);
  EXPECT_EQ(typing["parameters"]["required"], json({"text"}));
  EXPECT_EQ(typing["parameters"]["properties"]["mention"]["items"], json({{"type", "string"}}));
  EXPECT_FALSE(typing["parameters"]["properties"]["text"].contains("description"));
  EXPECT_EQ(named(tools, "send_typed")["parameters"].dump(),
            R"({"properties":{"as_is":{"description":"Send whatever is in the box now, because they looked and said )"
            R"(to send it.","type":"boolean"}},"type":"object"})");
  EXPECT_EQ(named(tools, "add_image")["parameters"]["properties"]["kind"]["enum"], json({"photo", "illustration"}));
  EXPECT_EQ(named(tools, "write_piece")["parameters"]["properties"]["place"]["enum"], json({"here", "notepad"}));
  EXPECT_EQ(text::char_count(
                named(tools, "write_piece")["parameters"]["properties"]["rewrites_screen"]["description"].get<std::string>()),
            292u);
  // The keys are this desktop's, as every other text names them.
  EXPECT_NE(named(tools, "explain_on_screen")["description"].get<std::string>().find("The user held the hotkey (Super+Alt)"),
            std::string::npos);
  EXPECT_NE(named(tools, "replace_in_place")["description"].get<std::string>().find("replaces it; Ctrl+Z undoes it."),
            std::string::npos);
  for (const auto& tool : tools)
    for (std::string_view mac : {"\xE2\x8C\x98", "Command Z", "Command-"})
      EXPECT_EQ(tool.dump().find(mac), std::string::npos) << tool["name"] << " names " << mac;
  EXPECT_EQ(named(tools, "type_saved_note")["parameters"]["properties"].size(), 3u) << "no app parameter";
  EXPECT_EQ(named(tools, "make_agent")["parameters"]["required"], json({"name", "brief"}));
  EXPECT_EQ(named(tools, "remember")["parameters"]["properties"]["kind"]["enum"],
            json({"about_me", "pay_attention", "ignore"}));
  EXPECT_EQ(named(tools, "add_task")["description"],
            "Put something new on the user's list. `description` is a short title, four to eight words naming what to "
            "do; `said` is their full sentence, kept underneath. Deadline as they said it (\"tomorrow\", \"kal\", "
            "\"Friday 5pm\"). If they did not say WHEN, ask before calling this -- an undated task is one nobody is "
            "reminded about. Refuses a near-duplicate of an open task.");
  for (const auto& t : tools) {
    for (const auto& [key, p] : t["parameters"]["properties"].items()) EXPECT_FALSE(p.contains("default")) << key;
  }
}

TEST(VoiceCatalogue, SharedEntriesKeepWholeSentencesWithinTheLimit) {
  auto tools = agent::voice_tools();
  const json& search = named(tools, "search_memory");
  EXPECT_EQ(search["description"],
            "Search everything Nimbo has observed on screen -- messages, documents, pages, code -- for a phrase. Use "
            "different words from the question when the first CONTEXT was thin.");
  EXPECT_EQ(search["parameters"]["properties"]["kind"]["description"], "people: who someone is, what Nimbo knows.");
  // A first sentence is never cut, however long.
  const json& status = named(tools, "agent_status", 1);
  EXPECT_EQ(text::char_count(status["description"].get<std::string>()), 371u);
  // Short shared descriptions pass unchanged.
  for (const auto& spec : memory_tools::tool_specs()) {
    const json& f = spec["function"];
    std::string d = f["description"];
    if (text::char_count(text::trim(d)) > 240) continue;
    const std::string name = f["name"];
    if (name == "type_saved_note") continue;
    const bool twice = name == "show_what_i_can_do" || name == "list_agents" || name == "make_agent" ||
                       name == "message_agent" || name == "agent_status" || name == "show_coding_setup";
    EXPECT_EQ(named(tools, name, twice ? 1 : 0)["description"], text::trim(d)) << name;
  }
  // Parameter descriptions: a lone mark at the very end still leaves 120 characters.
  EXPECT_EQ(named(tools, "search_x_posts")["parameters"]["properties"]["where"]["description"],
            "'all' (default), 'bookmarks' (saved posts on LinkedIn), 'likes' (reactions on LinkedIn), 'mine', or the "
            "name of one of t");
  EXPECT_EQ(named(tools, "create_presentation")["parameters"]["properties"]["image_style"]["description"],
            "One consistent picture style for the whole deck, e.");
}

}  // namespace
