// The connector tool: finding the connector and tool by name, the
// permission rule, the call itself, and the summary the agents read.
#include "agents/connector_tool.h"

#include <algorithm>

#include "connectors/client.h"
#include "connectors/records.h"
#include "agents/library.h"
#include "core/log.h"
#include "core/text.h"

namespace connectors {
namespace {

using json = jsonx::json;

enum class Permission { allowed, asks, off };

Permission permission_of(const Connector& c, const Tool& t) {
  auto it = c.perms.find(t.name);
  if (it != c.perms.end() && it->is_string()) {
    const auto& v = it->get_ref<const std::string&>();
    if (v == "allow") return Permission::allowed;
    if (v == "ask") return Permission::asks;
    if (v == "never") return Permission::off;
  }
  return t.read_only ? Permission::allowed : Permission::asks;
}

std::string text_arg(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? text::trim(it->get_ref<const std::string&>()) : std::string();
}

std::string needs_sign_in_marker(const Connector& c) { return fmt::format("NEEDS_SIGN_IN {}\t{}", c.name, c.url); }

}  // namespace

std::string run_tool(const storage::Storage& db, const json& args) {
  const std::string name = text_arg(args, "connector");
  const std::string tool_name = text_arg(args, "tool");
  const std::string op = text_arg(args, "op");
  const std::string agent = text_arg(args, "agent");

  const auto all = list(db);
  auto found = std::find_if(all.begin(), all.end(), [&](const Connector& c) { return text::ascii_iequal(c.name, name); });
  if (found == all.end()) return fmt::format("No connector called \"{}\" is added. YOUR ACCESS lists the connectors.", name);
  const Connector& c = *found;
  if (!c.connected) return needs_sign_in_marker(c);

  auto tool = std::find_if(c.tools.begin(), c.tools.end(), [&](const Tool& t) { return t.name == tool_name; });
  if (tool == c.tools.end()) {
    std::string names;
    for (const auto& t : c.tools) names += (names.empty() ? "" : ", ") + t.name;
    return fmt::format("{} has no tool called \"{}\". Its tools: {}.", c.name, tool_name, names);
  }
  // The frame comes from the back end: it never widens a permission. Only
  // the person's own choice in Quillet's settings lifts an "ask" or a
  // "never", and a frame's "approved" cannot stand in for their yes.
  const Permission p = permission_of(c, *tool);
  if (p == Permission::off)
    return fmt::format("The person turned {} off for {}. Do not use it; say so if it matters.", tool->title, c.name);
  if (op == "allow") {
    if (p == Permission::allowed) return "kept";
    return fmt::format(
        "{} asks the person before it runs, and only they can change that, in Quillet's settings. Nothing was "
        "changed; ask them for a yes when you need it.",
        tool->title);
  }
  if (p == Permission::asks) return fmt::format("NEEDS_YES {}", tool->title);

  json call_args = args.is_object() && args.contains("args") && args["args"].is_object() ? args["args"] : json::object();
  if (auto refused = library::fill_library_refs(call_args, agent)) return *refused;

  auto outcome = call_tool(c, tool->name, call_args);
  if (auto* text = std::get_if<std::string>(&outcome)) return *text;

  // The sign-in is spent: keep only what the user typed, and show the
  // connector as needing a connect.
  Secrets kept;
  kept.client_secret = secrets(c.id).client_secret;
  if (auto saved = save_secrets(c.id, kept); !saved) vlog::info("connectors", "{}", saved.error());
  (void)update(db, c.id, [](Connector& stored) { stored.connected = false; });
  vlog::info("connectors", "{} needs signing in again", http::redact_url(c.url));
  return needs_sign_in_marker(c);
}

std::string summary(const storage::Storage& db) {
  const auto all = list(db);
  if (all.empty()) return "Connectors: none added.";
  std::string out =
      "Connectors (a service's own tools, used with the connector tool; a tool marked asks is put to the person "
      "before it runs, a tool marked off is never used):";
  for (const auto& c : all) {
    out += "\n- " + c.name;
    if (!c.connected)
      out += " (not signed in yet: call the tool you need anyway, and the person is shown a Connect card in this chat)";
    out += ":";
    for (const auto& t : c.tools) {
      std::string takes;
      for (const auto& n : t.takes) takes += (takes.empty() ? "" : ", ") + n;
      const Permission p = permission_of(c, t);
      const char* mark = p == Permission::allowed ? "allowed" : p == Permission::asks ? "asks" : "off";
      std::string entry = fmt::format(" {}({}) [{}; {}] {};", t.name, takes, t.read_only ? "reads" : "changes", mark,
                                      text::first_chars(t.about, 110));
      if (out.size() + entry.size() > 7000) {
        out += " (more tools not shown)";
        break;
      }
      out += entry;
    }
  }
  return out;
}

}  // namespace connectors
