// E-mail proposals and choosing who a name means: known addresses first,
// then a small model call over the people the computer holds under the name,
// else the candidates go back to the model. Also the shared argument
// readers and the hooks into the writing voice and the deck builder.
#include <pwd.h>
#include <unistd.h>

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/trimmed_pair.h"
#include "google/actions.h"
#include "google/actions_args.h"
#include "google/actions_cards.h"
#include "google/gmail.h"
#include "memory/prompt_blocks.h"
#include "models/openai.h"
#include "storage/google/google.h"

namespace actions {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
WritingHooks& hooks_slot() {
  static WritingHooks h;
  return h;
}

constexpr std::string_view kPickerSystem =
    "You decide which person the user means by a name they used when asking for a meeting or an email. You are "
    "given what is known about the user (who their family, colleagues and friends are) and a numbered list of "
    "everyone their computer holds under that name, with where each was seen. Entries can be the same person under "
    "different names: a contact saved as a relation (\"Tavrel Brother\") and a sender with the user's surname are "
    "one person when the profile says so. Pick a numbered entry that HAS an email address. Pick only when the "
    "evidence settles it; when two people with addresses fit equally, answer null. Respond with JSON only: "
    "{\"pick\": <number or null>, \"why\": \"<one short reason>\"}";

// The account's full name: the password database's GECOS field up to its
// first comma.
std::optional<std::string> gecos_full_name() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_gecos) return std::nullopt;
  std::string_view gecos = pw.pw_gecos;
  return std::string(gecos.substr(0, gecos.find(',')));
}

struct FamilyNames {
  std::mutex m;
  std::function<std::optional<std::string>()> reader = gecos_full_name;
  std::optional<std::vector<std::string>> names;
};
FamilyNames& family() {
  static FamilyNames f;
  return f;
}

std::string strip_quotes(std::string_view s) {
  return std::string(text::trim_ends(s, [](int32_t c) { return c == '"'; }));
}

std::vector<std::string> split_recipients(std::string_view to) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= to.size()) {
    size_t end = to.find_first_of(",;", start);
    if (end == std::string_view::npos) end = to.size();
    std::string piece = text::trim(to.substr(start, end - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

// The detail of one person in the picker's list; addresses stay hidden.
std::string picker_detail(const storage::google::NamedPerson& p) {
  if (!p.email) return "no email address";
  if (auto note = family_name_note(*p.email)) return "has an email address; " + *note;
  return "has an email address";
}

}  // namespace

void set_writing_hooks(WritingHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  hooks_slot() = std::move(hooks);
}
WritingHooks writing_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : std::string()) + items[i];
  return out;
}

std::string trimmed_text(const nlohmann::json& args, std::string_view key) {
  const auto* v = arg(args, key);
  return v && v->is_string() ? text::trim(v->get_ref<const std::string&>()) : std::string();
}

std::optional<int64_t> whole_number(const nlohmann::json& args, std::string_view key) {
  const auto* v = arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

bool plain_address(std::string_view s) {
  const size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size() || s.find('@', at + 1) != std::string_view::npos)
    return false;
  for (size_t i = 0; i < s.size();) {
    const int32_t c = text::decode_next(s, i);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || text::is_white_space(c) ||
        text::ascii_one_of(c, "<>()[],;:\"\\"))
      return false;
  }
  return true;
}

bool header_safe_recipient(std::string_view s) {
  if (s.find('@') == std::string_view::npos) return false;
  for (size_t i = 0; i < s.size();) {
    const int32_t c = text::decode_next(s, i);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

std::optional<std::string> known_email(const storage::Storage& store, std::string_view name) {
  if (auto found = storage::known_email_for_name(store, name)) return found;
  const std::string key = strip_quotes(text::trim(name));
  for (const auto& p : google_sync::gmail_people_named(store, key))
    if (p.email && text::ascii_iequal(strip_quotes(text::trim(p.name)), key)) return p.email;
  return std::nullopt;
}

std::optional<Pick> pick_recipient(const storage::Storage& store, std::string_view name) {
  const auto people = google_sync::gmail_people_named(store, name);
  if (std::none_of(people.begin(), people.end(), [](const auto& p) { return p.email.has_value(); }))
    return std::nullopt;
  std::string user;
  if (std::string about = text::trim(profile::about_user_block(store)); !about.empty()) user += about + "\n\n";
  user += fmt::format("THE NAME THEY USED: {}\nEVERYONE UNDER THAT NAME:\n", name);
  for (size_t i = 0; i < people.size(); ++i)
    user += fmt::format("{}. \"{}\": {}; {}\n", i + 1, people[i].name, people[i].source, picker_detail(people[i]));

  auto reply = openai::generate_json(kPickerSystem, user, "who_is_meant");
  if (!reply || reply->empty()) return std::nullopt;
  const size_t open = reply->find('{');
  const size_t close = reply->rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  auto parsed = jsonx::parse_strict(std::string_view(*reply).substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto pick = whole_number(*parsed, "pick");
  if (!pick || *pick < 1 || static_cast<uint64_t>(*pick) > people.size()) return std::nullopt;
  const auto& chosen = people[static_cast<size_t>(*pick - 1)];
  if (!chosen.email) return std::nullopt;
  const std::string why = trimmed_text(*parsed, "why");
  vlog::info("google", "{} taken as {}: {}", vlog::content(text::quoted(name)),
             vlog::content(text::quoted(chosen.name)), vlog::content(why));
  return Pick{chosen.name, *chosen.email, why};
}

std::optional<Recipient> resolve_recipient(const storage::Storage& store, std::string_view written) {
  const std::string trimmed = text::trim(written);
  if (trimmed.find('@') != std::string::npos) {
    // Only a plain address is taken as written: anything else could carry
    // more than one recipient (or a header) into the mail.
    if (!plain_address(trimmed)) return std::nullopt;
    const std::string lower = text::to_lower(trimmed);
    return Recipient{lower, lower, std::nullopt};
  }
  if (auto address = known_email(store, written)) return Recipient{*address, trimmed, std::nullopt};
  if (auto pick = pick_recipient(store, written)) {
    std::string note = fmt::format("\"{}\" taken as {}{}", written, pick->name,
                                   pick->why.empty() ? std::string() : fmt::format(" ({})", pick->why));
    return Recipient{pick->address, pick->name, std::move(note)};
  }
  return std::nullopt;
}

std::vector<std::string> family_names_of(std::string_view full_name) {
  std::vector<std::string> out;
  const auto words = text::split_white(full_name);
  for (size_t i = 1; i < words.size(); ++i) {
    std::string word = text::trim_non_alnum(words[i], true, true);
    if (text::char_count(word) >= 3) out.push_back(std::move(word));
  }
  return out;
}

std::vector<std::string> user_family_names() {
  auto& f = family();
  std::lock_guard lock(f.m);
  if (!f.names) {
    auto full = f.reader ? f.reader() : std::nullopt;
    f.names = full && text::is_valid_utf8(*full) ? family_names_of(*full) : std::vector<std::string>{};
  }
  return *f.names;
}

void set_full_name_reader(std::function<std::optional<std::string>()> reader) {
  auto& f = family();
  std::lock_guard lock(f.m);
  f.reader = reader ? std::move(reader) : gecos_full_name;
  f.names.reset();
}

std::optional<std::string> family_name_note(std::string_view email) {
  std::string_view local = email.substr(0, email.find('@'));
  std::string kept;
  for (size_t i = 0; i < local.size();) {
    const size_t at = i;
    if (text::is_alnum(text::decode_next(local, i))) kept.append(local.substr(at, i - at));
  }
  kept = text::to_lower(kept);
  for (const auto& name : user_family_names())
    if (kept.find(text::to_lower(name)) != std::string::npos)
      return fmt::format("the address carries the user's family name \"{}\"", name);
  return std::nullopt;
}

std::vector<std::string> candidate_lines(const std::vector<storage::google::NamedPerson>& people) {
  std::vector<std::string> out;
  for (const auto& p : people) {
    if (!p.email) {
      out.push_back(fmt::format("- \"{}\": {} (no email address)", p.name, p.source));
      continue;
    }
    auto note = family_name_note(*p.email);
    out.push_back(note ? fmt::format("- \"{}\" <{}>: {}; {}", p.name, *p.email, p.source, *note)
                       : fmt::format("- \"{}\" <{}>: {}", p.name, *p.email, p.source));
  }
  return out;
}

std::string who_is_meant(const storage::Storage& store, std::string_view name) {
  const auto people = google_sync::gmail_people_named(store, name);
  if (people.empty())
    return fmt::format(
        "No one named {} with an email address is known from the user's contacts, memory or mail. Ask the user for "
        "the address, then propose again with it.",
        text::quoted(name));
  return fmt::format(
      "Who is meant by {}? What this computer holds:\n{}\nDecide from what you know about the user (their profile, who "
      "their people are, this conversation): entries can be the same person under different names (a contact saved "
      "as a relation, a sender whose address carries the user's surname). Propose again with the chosen person's "
      "name exactly as quoted above (addresses are hidden from you; the name is enough). Ask the user only when the "
      "evidence does not settle it, and then name the choices.",
      text::quoted(name), joined(candidate_lines(people), "\n"));
}

WritingTarget gmail_target() { return WritingTarget{"Gmail", "Gmail", true, false}; }

std::string propose_email(const storage::Storage& store, const nlohmann::json& args) {
  if (auto refusal = google_ready("gmail")) return *refusal;
  const std::string to = trimmed_text(args, "to");
  auto text_of = [&](std::string_view key) {
    const auto* v = arg(args, key);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
  };
  auto [subject, body] = agent::trimmed_pair(text_of("subject"), text_of("body"));
  if (to.empty() || body.empty()) return "draft_email needs who it is to and a body.";
  std::vector<std::string> addresses;
  for (const auto& piece : split_recipients(to)) {
    auto r = resolve_recipient(store, piece);
    if (!r) return who_is_meant(store, piece);
    addresses.push_back(r->address);
  }
  if (subject.empty()) subject = "(no subject)";

  const WritingHooks hooks = writing_hooks();
  VoiceText first{body, std::nullopt, std::nullopt};
  VoiceText final_text = hooks.rewrite
                             ? hooks.rewrite(store, gmail_target(), fmt::format("User: {}", user_text()), body)
                             : first;
  first.before = first.after = final_text.before;
  const std::string recipients = joined(addresses, ", ");
  if (hooks.record_draft) hooks.record_draft(store, "email", WritingTarget{"Gmail", recipients}, final_text, 1, first);

  nlohmann::ordered_json payload;
  payload["to"] = addresses;
  payload["subject"] = subject;
  payload["body"] = final_text.text;
  auto card = propose("email", fmt::format("Email to {} · {}", recipients, subject),
                      fmt::format("To: {}\nSubject: {}\n\n{}", recipients, subject, final_text.text), std::move(payload));
  return proposed_reply(card);
}

}  // namespace actions
