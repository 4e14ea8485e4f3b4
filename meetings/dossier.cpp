// The attendees of a meeting loop, and one dossier per attendee: how memory
// knows them, where the user connected with them, and the text of it.
#include "meetings/dossier.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "core/text.h"
#include "meetings/booking_invitee.h"
#include "storage/events/events.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace {

// The bookings an attendee's address and a dossier's bookings are read from.
constexpr int64_t kBookingsRead = 500;

}  // namespace

namespace meeting_brief {

bool is_free_mail_domain(std::string_view domain) {
  // The public mail services whose domain says nothing about an employer.
  static constexpr std::array<std::string_view, 11> kFree = {
      "gmail.com",   "googlemail.com", "yahoo.com", "outlook.com", "hotmail.com", "live.com",
      "aol.com",     "icloud.com",     "me.com",    "proton.me",   "protonmail.com"};
  const std::string lower = text::to_lower(text::trim(domain));
  return std::find(kFree.begin(), kFree.end(), lower) != kFree.end();
}

std::optional<std::string> company_domain(std::string_view email) {
  const size_t at = email.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string domain = text::to_lower(email.substr(at + 1));
  if (domain.empty() || is_free_mail_domain(domain)) return std::nullopt;
  return domain;
}

void keep_existing_loops(const storage::Storage& store, std::vector<std::string>& task_ids) {
  std::erase_if(task_ids, [&](const std::string& id) { return !storage::get_task(store, id).has_value(); });
}

bool is_user(std::string_view name, std::string_view user_lower) {
  return !user_lower.empty() && text::to_lower(name) == user_lower;
}

std::vector<Attendee> attendees_for(const storage::Storage& store, const storage::Task& loop) {
  const std::string user = text::to_lower(text::trim(store.get_string_setting("user_name").value_or("")));
  std::vector<Attendee> out;
  if (loop.id.starts_with("gcal:"))
    if (auto event = storage::gcal_event(store, std::string_view(loop.id).substr(5)))
      for (auto& a : storage::google::attendee_list(event->attendees))
        out.push_back({std::move(a.name), std::move(a.address)});
  if (out.empty() && loop.contact)
    if (std::string contact = text::trim(*loop.contact); !contact.empty()) out.push_back({std::move(contact), {}});
  without_user(out, user, [](const Attendee& a) -> const std::string& { return a.name; });

  std::optional<std::vector<storage::CalendlyBooking>> bookings;  // read once, when needed
  for (auto& a : out) {
    if (a.email) continue;
    if ((a.email = email_from_captures(store, a.name))) continue;
    if (!bookings) bookings = storage::recent_calendly_bookings(store, kBookingsRead);
    for (const auto& b : *bookings)
      if (b.email && !b.email->empty() && resolution::same_person(b.invitee, a.name)) {
        a.email = b.email;
        break;
      }
  }
  return out;
}

}  // namespace meeting_brief

namespace person_dossier {
namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kBookingLinkLookbackMs = 1'209'600'000;  // 14 days
constexpr std::string_view kMeetHost = "meet.google.com";
constexpr std::string_view kLinkedInProfile = "linkedin.com/in/";
constexpr std::string_view kXProfile = "x.com/";

// The scheduling services' booking-link prefixes, in the order they are
// tried.
constexpr std::array<std::string_view, 8> kBookingLinks = {
    "calendly.com/", "cal.com/", "savvycal.com/", "zcal.co/", "tidycal.com/", "meetings.hubspot.com/",
    "calendar.app.google/", "koalendar.com/"};

// A text with its lower-cased form, where every byte of the lower-cased
// form knows the character of the original it came from, so a match found
// in any letter case cuts the original at the right place.
struct Folded {
  std::vector<size_t> starts;  // byte offset of each original character, then the size
  std::string lower;
  std::vector<size_t> char_of;  // per byte of `lower`: the original character index

  explicit Folded(std::string_view original) {
    size_t i = 0;
    while (i < original.size()) {
      const size_t begin = i;
      text::decode_next(original, i);
      if (i == begin) ++i;
      const size_t index = starts.size();
      starts.push_back(begin);
      // ASCII (most of a captured page) is lowered here; the rest by the
      // full Unicode rules.
      if (i - begin == 1 && static_cast<unsigned char>(original[begin]) < 0x80) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(original[begin]))));
        char_of.push_back(index);
        continue;
      }
      std::string piece = text::to_lower(original.substr(begin, i - begin));
      lower += piece;
      char_of.insert(char_of.end(), piece.size(), index);
    }
    starts.push_back(original.size());
  }
  size_t chars() const { return starts.size() - 1; }
  // The original character index where the lower-case needle first stands.
  std::optional<size_t> find(std::string_view needle) const {
    const size_t at = lower.find(needle);
    if (at == std::string::npos || needle.empty()) return std::nullopt;
    return char_of[at];
  }
  // Characters [from, from + n) of the original.
  std::string_view slice(std::string_view original, size_t from, size_t n) const {
    from = std::min(from, chars());
    const size_t to = std::min(chars(), from + n);
    return original.substr(starts[from], starts[to] - starts[from]);
  }
};

// a + b held at the ends of the range: a stored time near them never wraps.
int64_t plus(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

// The first line is "URL: " and an X (or former Twitter) address.
bool is_x_page(std::string_view content) {
  std::string_view line = content.substr(0, content.find('\n'));
  if (!line.starts_with("URL: ")) return false;
  std::string_view address = line.substr(5);
  if (size_t scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  std::string lower = text::to_lower(address);
  std::string_view rest = lower;
  while (rest.starts_with("www.")) rest.remove_prefix(4);
  return rest.starts_with("x.com/") || rest.starts_with("twitter.com/");
}

std::string remove_all(std::string text, std::string_view what) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

std::string without_newlines(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

std::vector<storage::ConversationLine> oldest_first(std::vector<storage::ConversationLine> lines) {
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::optional<std::string> first_identity(const std::vector<storage::PersonIdentity>& ids, std::string_view kind) {
  for (const auto& id : ids)
    if (id.kind == kind) return id.value;
  return std::nullopt;
}

// The X handle right after the name on an X page: only blanks or the
// "Verified account" badge may stand between the name and the "@".
std::optional<std::string> handle_after(std::string_view after_name) {
  const size_t at = after_name.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  if (!text::trim(remove_all(std::string(after_name.substr(0, at)), "Verified account")).empty()) return std::nullopt;
  const std::string handle = handle_chars(after_name.substr(at + 1));
  if (handle.size() < 2 || handle.size() > 15) return std::nullopt;
  return text::to_lower(handle);
}

std::optional<std::string> linkedin_in(std::string_view window) {
  const std::string lower = text::to_lower(window);
  const size_t at = lower.find(kLinkedInProfile);
  if (at == std::string::npos) return std::nullopt;
  const std::string slug = slug_chars(std::string_view(lower).substr(at + kLinkedInProfile.size()));
  if (slug.size() < 3) return std::nullopt;
  return std::string(kLinkedInProfile) + slug;
}

std::optional<Connection> link_chat(const storage::Storage& store, const storage::Task& loop) {
  auto code = storage::meeting_code_in_task(fmt::format("{} {}", loop.description, loop.source_snippet));
  if (!code) return std::nullopt;
  auto thread = storage::meeting_thread_for_code(store, *code);
  if (!thread || thread->is_group) return std::nullopt;
  return Connection{thread->app_name, thread->title,
                    oldest_first(storage::conversation_lines(store, thread->conversation_id, 16)),
                    "where the call link was shared"};
}

std::optional<Connection> booking_link_chat(const storage::Storage& store, const storage::Task& loop,
                                            std::string_view name) {
  const int64_t from = plus(loop.created_at, -kBookingLinkLookbackMs);
  const int64_t to = plus(loop.created_at, kHourMs);
  for (auto prefix : kBookingLinks) {
    for (const auto& m : storage::messages_containing(store, prefix, from, to, 20)) {
      if (m.direction != "outgoing" || !resolution::same_person(m.title, name) ||
          storage::looks_like_page_title(m.app_name, m.title))
        continue;
      return Connection{m.app_name, m.title, oldest_first(storage::conversation_lines(store, m.conversation_id, 16)),
                        "where you sent your booking link"};
    }
  }
  return std::nullopt;
}

std::optional<Connection> last_chat(const std::vector<ChatThread>& chats, const storage::Task& loop) {
  if (chats.empty()) return std::nullopt;
  const int64_t by = plus(loop.created_at, kHourMs);
  const ChatThread* pick = &chats.front();
  for (const auto& c : chats)
    if (c.conversation.last_message_at <= by) {
      pick = &c;
      break;
    }
  return Connection{pick->conversation.app_name, pick->conversation.title, pick->lines, "your last chat with them"};
}

std::string speaker_of(const storage::ConversationLine& l, std::string_view otherwise) {
  if (l.direction == "outgoing") return "You";
  if (l.sender && !text::trim(*l.sender).empty()) return *l.sender;
  return std::string(otherwise);
}

std::string booking_text(const storage::CalendlyBooking& b) {
  std::string out = fmt::format("BOOKED ON CALENDLY ({}, {})", b.event_name, when_label(b.start_ts));
  if (b.answers.empty()) return out + ": no booking questions answered\n";
  out += ", WHAT THEY WROTE WHEN BOOKING:\n";
  for (const auto& [q, a] : b.answers)
    out += fmt::format("- {}: {}\n", text::first_chars(q, 120), text::first_chars(a, 400));
  return out;
}

template <class T>
std::vector<T> last_n(const std::vector<T>& v, size_t n) {
  return {v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end()};
}

}  // namespace

std::string when_label(int64_t epoch_ms) { return storage::english_label(epoch_ms, "%-d %b %-I:%M %p"); }

std::string handle_chars(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) ++n;
  return std::string(text.substr(0, n));
}

std::string slug_chars(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_' || text[n] == '-'))
    ++n;
  return std::string(text.substr(0, n));
}

Dossier build(const storage::Storage& store, const storage::Task& loop, const meeting_brief::Attendee& attendee,
              int64_t now_ms) {
  Dossier d;
  d.name = text::trim(attendee.name);
  const std::string lower_name = Folded(d.name).lower;
  d.key = storage::find_person_by_name(store, d.name).value_or("name:" + text::to_lower(d.name));

  if (attendee.email) storage::add_person_identity(store, d.key, "email", *attendee.email, "booking", now_ms);
  const auto ids = storage::person_identities(store, d.key);

  for (auto& b : storage::recent_calendly_bookings(store, kBookingsRead)) {
    if (d.bookings.size() == 2) break;
    if (resolution::same_person(b.invitee, d.name)) d.bookings.push_back(std::move(b));
  }

  std::optional<std::string> email = attendee.email;
  if (!email) email = first_identity(ids, "email");
  if (!email)
    for (const auto& b : d.bookings)
      if (b.email && !b.email->empty()) {
        email = b.email;
        break;
      }

  d.x_handle = first_identity(ids, "x");
  d.linkedin = first_identity(ids, "linkedin");
  d.seen_on_x = d.x_handle.has_value();

  if (!lower_name.empty()) {
    for (const auto& e : storage::search_events(store, d.name, 24)) {
      const bool x_page = is_x_page(e.content);
      const Folded folded(e.content);
      auto at = folded.find(lower_name);
      if (!at) continue;
      const size_t name_chars = text::char_count(d.name);
      if (!d.x_handle && x_page) d.x_handle = handle_after(folded.slice(e.content, *at + name_chars, 60));
      if (!d.linkedin) {
        const size_t from = *at >= 300 ? *at - 300 : 0;
        d.linkedin = linkedin_in(folded.slice(e.content, from, 700));
      }
      if (x_page) d.seen_on_x = true;
    }
  }
  if (d.x_handle) storage::add_person_identity(store, d.key, "x", *d.x_handle, "screen", now_ms);
  if (d.linkedin) storage::add_person_identity(store, d.key, "linkedin", *d.linkedin, "screen", now_ms);

  if (!lower_name.empty()) {
    for (const auto& e : storage::search_events(store, d.name, 16)) {
      if (d.screens.size() == 6) break;
      const std::string flat = without_newlines(e.content);
      const Folded folded(flat);
      auto at = folded.find(lower_name);
      if (!at) continue;
      const size_t from = *at >= 120 ? *at - 120 : 0;
      d.screens.push_back(fmt::format("- ({}, {}) ...{}...", storage::english_label(e.ts_utc, "%-d %b"), e.app_name,
                                      text::trim(folded.slice(flat, from, 320))));
    }
  }

  for (auto& c : storage::conversations_titled(store, d.name)) {
    if (d.chats.size() == 3) break;
    if (c.is_group || storage::looks_like_page_title(c.app_name, c.title, c.filed_as_mail)) continue;
    auto lines = oldest_first(storage::conversation_lines(store, c.id, 14));
    d.chats.push_back({std::move(c), std::move(lines)});
  }

  for (const auto& note : storage::list_meeting_notes(store, 60)) {
    if (d.past_meetings.size() == 2) break;
    if (std::none_of(note.participants.begin(), note.participants.end(),
                     [&](const std::string& p) { return resolution::same_person(p, d.name); }))
      continue;
    if (!note.summary || text::trim(*note.summary).empty()) continue;
    d.past_meetings.push_back(
        fmt::format("- {}: {}", when_label(note.started_at), text::first_chars(*note.summary, 300)));
  }

  d.connection = link_chat(store, loop);
  if (!d.connection) d.connection = booking_link_chat(store, loop, d.name);
  if (!d.connection) d.connection = last_chat(d.chats, loop);

  if (email) d.company_domain = meeting_brief::company_domain(*email);
  return d;
}

std::string render(const Dossier& d) {
  std::string out = fmt::format("PERSON: {}\n", d.name);

  std::vector<std::string> known;
  if (d.company_domain)
    known.push_back(fmt::format("email at {0} (their company's site is most likely {0})", *d.company_domain));
  if (d.x_handle) known.push_back(fmt::format("X @{} (profile {}{})", *d.x_handle, kXProfile, *d.x_handle));
  else if (d.seen_on_x) known.push_back("on X (handle not seen)");
  if (d.linkedin) known.push_back(fmt::format("LinkedIn {}", *d.linkedin));
  if (!known.empty()) {
    out += "KNOWN AS: ";
    for (size_t i = 0; i < known.size(); ++i) out += (i ? "; " : "") + known[i];
    out += "\n";
  }

  if (d.connection) {
    const auto& c = *d.connection;
    out += fmt::format("WHERE YOU CONNECTED ({}: {} on {}):\n", c.how, c.title, c.app_name);
    for (const auto& l : last_n(c.lines, 14))
      out += fmt::format("- ({}) {}: {}\n", when_label(l.ts_utc), speaker_of(l, d.name), text::first_chars(l.text, 260));
  } else if (d.bookings.empty()) {
    out += "WHERE YOU CONNECTED: not found. No chat with them is in memory (it may have happened on a phone, or on a "
           "page Quillet did not read).\n";
  } else {
    out += "WHERE YOU CONNECTED: they booked through your Calendly (what they wrote is below); no chat with them is "
           "in memory.\n";
  }
  for (const auto& b : d.bookings) out += booking_text(b);

  for (const auto& chat : d.chats) {
    if (d.connection && chat.conversation.app_name == d.connection->app_name &&
        chat.conversation.title == d.connection->title)
      continue;
    out += fmt::format("OTHER CHAT WITH THEM ({}):\n", chat.conversation.app_name);
    for (const auto& l : last_n(chat.lines, 6))
      out += fmt::format("- ({}) {}: {}\n", when_label(l.ts_utc), l.direction == "outgoing" ? "You" : "Them",
                         text::first_chars(l.text, 200));
  }

  auto joined = [](const std::vector<std::string>& lines) {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
    return s;
  };
  if (!d.screens.empty()) out += fmt::format("WHERE THEY APPEAR ON SCREENS YOU READ:\n{}\n", joined(d.screens));
  if (!d.past_meetings.empty()) out += fmt::format("PAST MEETINGS WITH THEM:\n{}\n", joined(d.past_meetings));
  return out;
}

std::optional<std::string> recent_quote(const Dossier& d) {
  if (!d.connection) return std::nullopt;
  const auto& lines = d.connection->lines;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (text::split_white(it->text).size() <= 2 || it->text.find(kMeetHost) != std::string::npos) continue;
    std::string speaker = "you";
    if (it->direction != "outgoing") {
      auto words = text::split_white(d.name);
      speaker = words.empty() ? d.name : words.front();
    }
    return fmt::format("{} on {}: {} said \"{}\"", when_label(it->ts_utc), d.connection->app_name, speaker,
                       text::first_chars(it->text, 160));
  }
  return std::nullopt;
}

}  // namespace person_dossier
