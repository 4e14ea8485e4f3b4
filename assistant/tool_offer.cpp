// The typed Ask's tools: its two own schemas before the shared catalogue,
// the first offer that keeps the making, agent and post tools behind
// more_tools, and the opening of a group for the rest of an answer.
#include <algorithm>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "assistant/tool_args.h"
#include "core/text.h"
#include "models/features.h"
#include "models/openai.h"

namespace memory_tools {
namespace {

json function_tool(std::string_view name, std::string_view description, json parameters) {
  return json{{"type", "function"},
              {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

json search_web_schema() {
  return function_tool(
      "search_web",
      "Search the public web: what a company, product, service or public person is and does now, its features, "
      "prices and docs, news, how two products compare. Not for the user's own life, which is in memory. One clear "
      "question per call; several calls for different angles.",
      {{"type", "object"},
       {"properties",
        {{"query", {{"type", "string"}, {"description", "What to find out, as a plain question or search phrase."}}}}},
       {"required", {"query"}}});
}

json nimbo_speed_schema() {
  return function_tool(
      "nimbo_speed",
      "How fast Nimbo itself has been on this computer, measured over the last 30 days: live meeting help (first "
      "words, whole answer cards, answers that needed the web), Ask Nimbo answers and the web searches they made, and "
      "voice replies. For any question about Nimbo's own speed, latency or slowness, including comparing it with "
      "another product.",
      {{"type", "object"}, {"properties", json::object()}});
}

// The admin's switch each tool of the catalogue needs: the ones that read or
// make in the user's Google apps, the agent tools and the Studio tools.
std::optional<std::string_view> switch_of_tool(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNeeds[] = {
      {"create_presentation", "google_apps"}, {"revise_presentation", "google_apps"},
      {"create_document", "google_apps"},     {"create_spreadsheet", "google_apps"},
      {"change_calendar_event", "google_apps"}, {"create_calendar_event", "google_apps"},
      {"draft_email", "google_apps"},         {"contacts", "google_apps"},
      {"calendar", "google_apps"},            {"documents", "google_apps"},
      {"mail", "google_apps"},                {"list_agents", "agents"},
      {"agent_status", "agents"},             {"message_agent", "agents"},
      {"stop_agent", "agents"},               {"make_agent", "agents"},
      {"search_x_posts", "screen_studio"},    {"studio_skill", "screen_studio"},
      {"draft_x_post", "screen_studio"}};
  for (const auto& [tool, sw] : kNeeds)
    if (tool == name) return sw;
  return std::nullopt;
}

bool named(const json& schema, std::string_view name) {
  auto n = tool_name(schema);
  return n && *n == name;
}

bool group_has_tools(const ToolGroup& group, const std::vector<json>& tools) {
  return std::ranges::any_of(tools, [&](const json& t) {
    return std::ranges::any_of(group.members, [&](std::string_view m) { return named(t, m); });
  });
}

bool in_offered_group(const json& schema, const std::vector<const ToolGroup*>& offered) {
  return std::ranges::any_of(offered, [&](const ToolGroup* g) {
    return std::ranges::any_of(g->members, [&](std::string_view m) { return named(schema, m); });
  });
}

}  // namespace

std::optional<std::string> tool_name(const json& schema) {
  if (!schema.is_object()) return std::nullopt;
  auto f = schema.find("function");
  if (f == schema.end() || !f->is_object()) return std::nullopt;
  auto n = f->find("name");
  if (n == f->end() || !n->is_string()) return std::nullopt;
  return n->get<std::string>();
}

const std::array<ToolGroup, 3>& tool_groups() {
  static const std::array<ToolGroup, 3> groups = {{
      {"make",
       "propose a slide deck, a document, a spreadsheet, a calendar event or invite, move or cancel a calendar event, "
       "or an email draft, or change a deck Nimbo made, or type a reply into the app they are in (WhatsApp, Slack), or "
       "type a saved piece back into it",
       {"create_presentation", "revise_presentation", "create_document", "create_spreadsheet", "create_calendar_event",
        "change_calendar_event", "draft_email", "type_into_app", "type_saved_note"}},
      {"agents",
       "see, message, start, stop or make the user's agents (they do jobs on websites)",
       {"list_agents", "agent_status", "message_agent", "stop_agent", "make_agent"}},
      {"posts",
       "search the X and LinkedIn posts the user scrolled past, use a writing skill, or draft a post",
       {"search_x_posts", "studio_skill", "draft_x_post"}},
  }};
  return groups;
}

std::vector<json> assistant_tools(const storage::Storage& store) {
  std::vector<json> tools;
  tools.reserve(34);
  tools.push_back(search_web_schema());
  tools.push_back(nimbo_speed_schema());
  for (const auto& spec : tool_specs()) {
    auto name = tool_name(spec);
    if (auto sw = name ? switch_of_tool(*name) : std::nullopt; sw && !features::enabled(store, *sw)) continue;
    tools.push_back(spec);
  }
  return tools;
}

std::vector<json> tools_for_request(const storage::Storage& store, bool web_block_given) {
  const std::vector<json> full = assistant_tools(store);
  std::vector<const ToolGroup*> offered;
  for (const auto& g : tool_groups())
    if (group_has_tools(g, full)) offered.push_back(&g);

  std::vector<json> first;
  for (const auto& t : full)
    if (!in_offered_group(t, offered)) first.push_back(t);

  if (!offered.empty()) {
    std::string groups;
    json names = json::array();
    for (const ToolGroup* g : offered) {
      if (!groups.empty()) groups += "; ";
      groups += fmt::format("{}: {}", g->name, g->description);
      names.push_back(g->name);
    }
    first.push_back(function_tool(
        "more_tools",
        fmt::format("Opens a group of tools you do not have yet, for the rest of this answer. Call it first whenever "
                    "the user wants something made, sent, drafted, booked or done by an agent, then call the tool it "
                    "opens. Groups: {}.",
                    groups),
        {{"type", "object"},
         {"properties", {{"group", {{"type", "string"}, {"enum", std::move(names)}}}}},
         {"required", {"group"}}}));
  }
  if (web_block_given) std::erase_if(first, [](const json& t) { return named(t, "search_web"); });
  return first;
}

std::string open_tool_group(const storage::Storage& store, const json& args) {
  const std::string wanted = trimmed_arg(args, "group");
  const ToolGroup* group = nullptr;
  for (const auto& g : tool_groups())
    if (g.name == wanted) group = &g;
  if (!group) {
    std::string all;
    for (const auto& g : tool_groups()) all += (all.empty() ? "" : ", ") + std::string(g.name);
    return fmt::format("No group called {}. The groups are: {}.", text::quoted(wanted), all);
  }
  std::vector<json> members;
  std::string names;
  for (const auto& t : assistant_tools(store)) {
    auto n = tool_name(t);
    if (!n || std::ranges::find(group->members, std::string_view(*n)) == group->members.end()) continue;
    names += (names.empty() ? "" : ", ") + *n;
    members.push_back(t);
  }
  // The answer loop's own per-thread list: the loop offers these from its
  // next model call on.
  openai::add_extra_tools(std::move(members));
  return fmt::format("Open now: {}. Call the one you need.", names);
}

}  // namespace memory_tools
