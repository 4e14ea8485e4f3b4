// The mail, calendar, contacts and documents tools: the user's Google data
// as the sync keeps it in the store, worded for the model. Only the mail
// tool's search asks Google itself.
#include "assistant/google_tools.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assistant/tool_args.h"
#include "core/home_source.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "google/gmail.h"
#include "google/google_auth.h"
#include "google/actions.h"
#include "loops/tasks.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace memory_tools {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kSearchMessages = 6;
constexpr size_t kSearchBodyChars = 1500;
constexpr size_t kItemsLookedAt = 40;
constexpr size_t kGmailLines = 15;
constexpr size_t kScreenLines = 10;
constexpr size_t kOwedLines = 15;
constexpr int64_t kFallbackMs = 259'200'000;
constexpr int64_t kFallbackMails = 15;
constexpr size_t kFallbackSnippet = 160;
constexpr int64_t kRecentMails = 30;
constexpr size_t kRecentSnippet = 140;
constexpr size_t kCalendarLines = 60;
constexpr int64_t kContactLines = 25;
constexpr int64_t kDriveFiles = 40;
constexpr size_t kDocumentChars = 12'000;

// Outside text made valid UTF-8 first, so a cut never keeps half a
// character and the answer always serialises.
std::string cut(std::string_view s, size_t chars) { return text::first_chars(text::sanitize_utf8(s), chars); }

std::string not_connected(std::string_view app) {
  return fmt::format("{} isn't connected to Quillet. The user can connect it in Settings › Connections › Google apps.",
                     app);
}

std::string joined(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

// The connected account's address, when the login names one.
std::optional<std::string> account_address() {
  auto login = google_auth::load();
  if (!login || login->email.empty()) return std::nullopt;
  return login->email;
}

// The body of a stored mail: after its first blank line, up to the next
// one, on one line.
std::string snippet(std::string_view content, size_t chars) {
  const size_t start = content.find("\n\n");
  if (start == std::string_view::npos) return {};
  std::string_view body = content.substr(start + 2);
  body = body.substr(0, body.find("\n\n"));
  std::string flat(body);
  std::ranges::replace(flat, '\n', ' ');
  return cut(flat, chars);
}

std::string gmail_search(const storage::Storage& store, const std::string& search) {
  auto found = google_sync::gmail_read(store, search, kSearchMessages);
  if (!found) {
    if (!google_auth::connected()) return not_connected("Gmail");
    vlog::info("mail", "gmail search {} failed: {}", vlog::content(text::quoted(search)), found.error());
    return "Gmail could not be searched just now.";
  }
  if (found->empty())
    return fmt::format("Nothing in the user's Gmail matches {} (all of Gmail searched, any date).",
                       text::quoted(search));
  return fmt::format(
      "Searched all of the user's Gmail for {}, any date; the matching mails, newest first, with what each says:\n{}",
      text::quoted(search), mail_read_text(*found, kSearchBodyChars));
}

// Where an item was seen: the Gmail account it came through, else the
// screen's account, site or app.
std::string inbox_of(const storage::MailItem& item, bool via_gmail,
                     const std::optional<std::string>& address) {
  if (via_gmail) return fmt::format("in Gmail {}", address.value_or("(connected account)"));
  if (item.account_id && !item.account_id->empty()) return fmt::format("seen on screen in {}", *item.account_id);
  return fmt::format("seen on screen in {}", item.site.value_or(item.app_name));
}

std::vector<std::string> owed_replies(const storage::Storage& store) {
  std::vector<std::string> lines;
  for (const auto& t : storage::list_tasks(store)) {
    if (lines.size() >= kOwedLines) break;
    if (t.status != "open" || (t.kind != "reply" && !t.also_needs_reply)) continue;
    if (home::source_of(t.source_site.value_or(t.source_app_name)) != "gmail") continue;
    lines.push_back(fmt::format("- reply owed: {}{}", t.description, t.contact ? " (to " + *t.contact + ")" : ""));
  }
  return lines;
}

std::string needs_attention(const storage::Storage& store, const std::optional<std::string>& about, int64_t now) {
  const auto address = account_address();
  auto items = storage::list_mail_items(store, {"pending", "seen", "kept", "remind_pending"});
  const std::string wanted = about ? text::to_lower(*about) : "";
  std::vector<std::string> gmail, screen;
  if (items) {
    for (size_t i = 0; i < items->size() && i < kItemsLookedAt; ++i) {
      const auto& item = (*items)[i];
      if (about && text::to_lower(item.sender + " " + item.summary).find(wanted) == std::string::npos) continue;
      const bool via_gmail = storage::mail_item_via_gmail_api(store, item.id);
      const std::string line =
          fmt::format("- [{}] {} -- {} ({}; {})", item.category, item.sender, item.summary,
                      storage::day_label(item.created_at), inbox_of(item, via_gmail, address));
      (via_gmail ? gmail : screen).push_back(line);
    }
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < gmail.size() && i < kGmailLines; ++i) lines.push_back(gmail[i]);
  for (size_t i = 0; i < screen.size() && i < kScreenLines; ++i) lines.push_back(screen[i]);
  for (auto& l : owed_replies(store)) lines.push_back(std::move(l));
  if (!lines.empty())
    return fmt::format(
        "Mail that needs the user's attention, each with the inbox it is from{}. Say which inbox each item is in "
        "when you answer:\n{}",
        address ? fmt::format(" (the connected Gmail is {})", *address) : "", joined(lines));
  if (!google_auth::connected())
    return "No mail is waiting on the user that Quillet has seen. Gmail isn't connected, so only mail read on screen "
           "counts; the user can connect it in Settings › Connections.";
  std::vector<std::string> mails;
  for (const auto& e : storage::gmail_recent(store, now - kFallbackMs, about, kFallbackMails))
    mails.push_back(fmt::format("- {} -- {} ({}): {}", header_value(e.content, "From:"),
                                header_value(e.content, "Subject:"), storage::day_label(e.ts_utc),
                                snippet(e.content, kFallbackSnippet)));
  if (!mails.empty())
    return fmt::format(
        "Nothing has been sorted as needing attention yet. The newest mail from the last 3 days, for you to judge "
        "what needs the user (requests, bills, deadlines, security, replies owed):\n{}",
        joined(mails));
  const auto newest = storage::newest_gmail_ts(store);
  return fmt::format(
      "Nothing in the user's mail has been sorted as waiting on them, and no mail from the last 3 days is here yet "
      "(newest mail here: {}).",
      newest ? storage::day_label(*newest) : std::string("none"));
}

std::string recent_mail(const storage::Storage& store, const std::optional<std::string>& about, int64_t days,
                        int64_t now) {
  std::vector<std::string> lines;
  for (const auto& e : storage::gmail_recent(store, now - days * kDayMs, about, kRecentMails))
    lines.push_back(fmt::format("- {} \u00b7 from {} \u00b7 {}: {}", storage::day_label(e.ts_utc),
                                header_value(e.content, "From:"), header_value(e.content, "Subject:"),
                                snippet(e.content, kRecentSnippet)));
  if (!lines.empty())
    return fmt::format("Recent mail in Gmail {} (last {} day(s), newest first; read through the Google connection):\n{}",
                       account_address().value_or("the connected account"), days, joined(lines));
  if (!google_auth::connected()) return not_connected("Gmail");
  return fmt::format("No mail{} in the last {} day(s) that Quillet has read yet.",
                     about ? " about " + text::quoted(*about) : "", days);
}

std::optional<std::string> present(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::string iso_date(const timeref::Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

// The contact line's first address, split at white space, "<", ">" and ",".
std::optional<std::string> first_address(std::string_view line) {
  std::string token;
  auto done = [&token]() { return token.find('@') != std::string::npos; };
  for (size_t i = 0; i < line.size();) {
    const size_t at = i;
    const int32_t c = text::decode_next(line, i);
    if (text::is_white_space(c) || c == '<' || c == '>' || c == ',') {
      if (done()) return token;
      token.clear();
    } else {
      token.append(line.substr(at, i - at));
    }
  }
  if (done()) return token;
  return std::nullopt;
}

std::string owned_by(const storage::google::GdriveFile& file) {
  return file.owners.empty() ? "" : ", owned by " + file.owners;
}

}  // namespace

std::string header_value(std::string_view text, std::string_view prefix) {
  return storage::google::header_value(text, prefix);
}

std::string mail_read_text(const std::vector<google_sync::Mail>& messages, size_t limit) {
  std::vector<std::string> parts;
  for (const auto& m : messages) {
    const std::string from = m.from_me ? "the user" : !m.sender_name.empty() ? m.sender_name : m.sender_address;
    parts.push_back(fmt::format("- {} \u00b7 from {} \u00b7 to {} \u00b7 {}\n{}", storage::day_label(m.time), from,
                                text::trim(m.to), m.subject, cut(text::trim(m.body), limit)));
  }
  return fmt::format("{}", fmt::join(parts, "\n\n"));
}

std::string mail(const storage::Storage& store, const json& args, int64_t now) {
  const auto about = present(trimmed_arg(args, "about"));
  if (auto search = present(trimmed_arg(args, "search"))) return gmail_search(store, *search);
  if (flag_arg(args, "needs_attention")) return needs_attention(store, about, now);
  return recent_mail(store, about, day_count_arg(args, "days", 1, 30, 7), now);
}

std::string calendar_line(const storage::google::GcalEvent& event, int64_t now) {
  const std::string when =
      event.all_day ? fmt::format("{} (all day)", storage::day_label(event.start_ms))
                    : fmt::format("{} {} to {}", storage::day_label(event.start_ms),
                                  storage::time_label(event.start_ms), storage::time_label(event.end_ms));
  const auto names = event.attendee_names();
  const std::string with = names.empty() ? "" : fmt::format(" -- with {}", fmt::join(names, ", "));
  const std::string state = now < event.start_ms ? "" : now < event.end_ms ? " [happening now]" : " [already over]";
  return fmt::format("- {}: {}{}{}{}{}", when, event.title, with, event.meet_link ? " (video call)" : "",
                     event.my_response == "declined" ? " [the user declined]" : "", state);
}

std::string calendar(const storage::Storage& store, const json& args, int64_t now) {
  constexpr const char* kUnreadable = "That isn't a date range Quillet can read.";
  const auto today = tasks::local_date_of(now);
  if (!today) return kUnreadable;
  const timeref::Date start = date_arg(args, "start_date").value_or(*today);
  timeref::Date end = date_arg(args, "end_date").value_or(start);
  if (timeref::day_number_of(end) < timeref::day_number_of(start)) end = start;
  const auto after = day_after(end);
  const auto from = timeref::local_time_on(start, 0, 0);
  const auto to = after ? timeref::local_time_on(*after, 0, 0) : std::nullopt;
  if (!from || !to) return kUnreadable;
  const auto events = storage::gcal_events_between(store, *from, *to);
  if (events.empty()) {
    if (!google_auth::connected()) return not_connected("Google Calendar");
    return fmt::format("Nothing on the calendar from {} to {}.", iso_date(start), iso_date(end));
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < events.size() && i < kCalendarLines; ++i) lines.push_back(calendar_line(events[i], now));
  return fmt::format("Google Calendar, {} to {}:\n{}", iso_date(start), iso_date(end), joined(lines));
}

std::string contacts(const storage::Storage& store, const json& args) {
  return contacts(store, args, actions::family_name_note);
}

std::string contacts(const storage::Storage& store, const json& args, const FamilyNote& family_note) {
  const std::string query = trimmed_arg(args, "query");
  auto found = storage::gcontact_search(store, query, kContactLines);
  if (found.saved == 0 && found.other == 0)
    return google_auth::connected() ? "No contacts have been read from Google yet." : not_connected("Google Contacts");
  const std::string head = fmt::format(
      "Google Contacts: {} saved, plus {} people the user emailed but never saved (\"other contacts\").", found.saved,
      found.other);
  if (found.lines.empty()) return fmt::format("{}\nNobody matches {}.", head, text::quoted(query));
  for (auto& line : found.lines) {
    auto address = first_address(line);
    if (!address) continue;
    if (auto note = family_note(*address)) line = fmt::format("{} ({})", line, *note);
  }
  return fmt::format("{}\n{}:\n{}", head, query.empty() ? "Some of them" : "Matching " + text::quoted(query),
                     joined(found.lines));
}

std::string document_line(const storage::google::GdriveFile& file) {
  return fmt::format("- {} ({}, last edited {}{})", file.name, file.kind_label(), storage::day_label(file.modified_ms),
                     owned_by(file));
}

std::string documents(const storage::Storage& store, const json& args) {
  struct Kind {
    std::string_view arg;
    std::string_view mime_end;
    std::string_view label;
  };
  static constexpr Kind kKinds[] = {{"docs", "document", "Google Docs"},
                                    {"sheets", "spreadsheet", "Google Sheets"},
                                    {"slides", "presentation", "Google Slides presentations"}};
  const std::string kind = text_arg(args, "kind");
  std::optional<std::string_view> mime_end;
  std::string_view label = "Google Docs, Sheets and Slides";
  for (const auto& k : kKinds)
    if (kind == k.arg) {
      mime_end = k.mime_end;
      label = k.label;
    }
  const auto name = present(trimmed_arg(args, "name"));
  auto [count, files] = storage::gdrive_list(store, mime_end, name, kDriveFiles);
  if (name && count == 1 && files.size() == 1) {
    if (auto file = storage::gdrive_file(store, files.front().id)) {
      std::string body = cut(file->text, kDocumentChars);
      if (text::trim(body).empty()) body = "(Quillet couldn't read its text.)";
      return fmt::format("{}: {} (last edited {}{})\n\n{}", file->kind_label(), file->name,
                         storage::day_label(file->modified_ms), owned_by(*file), body);
    }
  }
  const std::string named = name ? " named like " + text::quoted(*name) : "";
  if (count > 0) {
    std::vector<std::string> lines;
    for (const auto& f : files) lines.push_back(document_line(f));
    const std::string newest =
        static_cast<int64_t>(files.size()) < count ? fmt::format("; the newest {}", files.size()) : "";
    return fmt::format("{} {}{} edited in the last six months (Quillet reads Drive back that far){}:\n{}", count, label,
                       named, newest, joined(lines));
  }
  if (!google_auth::connected()) return not_connected("Google Drive");
  return fmt::format("No {}{} edited in the last six months.", label, named);
}

}  // namespace memory_tools
