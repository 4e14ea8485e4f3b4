// The mail triage request and the readers of its reply.
#include "relay/mail_classify.h"

#include <array>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timeref.h"
#include "models/openai.h"

namespace mail {
namespace {

using json = nlohmann::json;

constexpr int64_t kBookingPastMs = 300'000;
constexpr int64_t kBookingAheadMs = 5'184'000'000;  // 60 days

std::optional<int> digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<OffsetTime> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2), mi = digits(s, 14, 2),
       sec = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !sec || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    auto oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    if (!oh || !om || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (*oh * 60 + *om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const timeref::Date date{*y, static_cast<uint32_t>(*mo), static_cast<uint32_t>(*d)};
  if (!timeref::date_exists(date) || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  const int64_t local_s = timeref::day_number_of(date) * 86'400 + *h * 3600 + *mi * 60 + *sec;
  return OffsetTime{(local_s - offset * 60) * 1000, offset, *y, date.month, date.day, static_cast<uint32_t>(*h),
                    static_cast<uint32_t>(*mi)};
}

std::set<int64_t> row_indexes(const std::vector<json>& items) {
  std::set<int64_t> out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto it = item.find("row_index");
    if (it == item.end()) continue;
    if (it->is_number_unsigned()) out.insert(static_cast<int64_t>(it->get<uint64_t>()));
    else if (it->is_number_integer() && it->get<int64_t>() >= 0) out.insert(it->get<int64_t>());
  }
  return out;
}

std::optional<std::string> event_ts_label_of(const json& item) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find("event_ts_label");
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> clean_field(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string v = text::trim(value.get<std::string>());
  if (v.empty() || text::to_lower(v) == "null") return std::nullopt;
  return v;
}

std::optional<Booking> read_booking(const json& meeting, std::string_view email_text, int64_t now_ms) {
  if (!meeting.is_object()) return std::nullopt;
  auto member = [&](const char* key) { return meeting.contains(key) ? meeting[key] : json(); };
  const json start_value = member("start");
  if (!start_value.is_string()) return std::nullopt;
  auto start = parse_rfc3339(text::trim(start_value.get<std::string>()));
  if (!start) return std::nullopt;
  // The day must be written in the mail, so a made-up date is refused.
  bool day_written = false;
  for (size_t i = 0; i < email_text.size() && !day_written;) {
    if (email_text[i] < '0' || email_text[i] > '9') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < email_text.size() && email_text[end] >= '0' && email_text[end] <= '9') ++end;
    std::string_view run = email_text.substr(i, end - i);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    day_written = run == std::to_string(start->day);
    i = end;
  }
  if (!day_written) return std::nullopt;
  Booking b;
  b.start = start->epoch_ms;
  b.offset_minutes = start->offset_minutes;
  const json cancelled = member("cancelled");
  b.cancelled = cancelled.is_boolean() && cancelled.get<bool>();
  if (!b.cancelled) {
    const json moved = member("moved");
    b.moved = moved.is_boolean() && moved.get<bool>();
    if (b.start < now_ms - kBookingPastMs || b.start > now_ms + kBookingAheadMs) return std::nullopt;
  }
  b.with = clean_field(member("with"));
  b.title = clean_field(member("title")).value_or(b.with.value_or("Meeting"));
  return b;
}

std::string unparseable_error(std::string_view parse_error, std::string_view reply) {
  return fmt::format("mail classify: unparseable response: {} -- {}", parse_error, reply);
}

std::string time_label(int64_t epoch_ms, int offset_minutes) {
  // The wall-clock fields in that offset, from the shifted time read as UTC.
  const int64_t shifted_s = epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0) + int64_t{offset_minutes} * 60;
  const std::time_t t = static_cast<std::time_t>(shifted_s);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  OffsetTime at;
  at.epoch_ms = epoch_ms;
  at.offset_minutes = offset_minutes;
  at.year = tm.tm_year + 1900;
  at.month = static_cast<uint32_t>(tm.tm_mon + 1);
  at.day = static_cast<uint32_t>(tm.tm_mday);
  at.hour = static_cast<uint32_t>(tm.tm_hour);
  at.minute = static_cast<uint32_t>(tm.tm_min);
  return time_label(at);
}

std::string time_label(const OffsetTime& at) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const timeref::Date date{at.year, at.month, at.day};
  const uint32_t hour12 = at.hour % 12 == 0 ? 12 : at.hour % 12;
  return fmt::format("{} {} {}, {}:{:02} {}", kDays[timeref::weekday_of(date) % 7], at.day,
                     kMonths[(at.month + 11) % 12], hour12, at.minute, at.hour < 12 ? "AM" : "PM");
}

}  // namespace mail

namespace mail {
// Any edit here changes the prompt version: the noise cache stops counting
// and the last week's mail is judged again once.
const std::string_view TRIAGE_PROMPT =
    "You are Nimbo, triaging a batch of real emails (already split one per row) so the reader sees only what "
    "actually matters, not their whole inbox. Almost every inbox is mostly noise: newsletters, marketing, social "
    "notifications, automated receipts with nothing to act on, generic promotional content. Your job is to be "
    "strict: most rows should be dropped entirely, not returned.\n\n"
    "1. For each row decide whether it belongs on the short list. If yes, assign EXACTLY ONE category:\n"
    "- \"security\": account access, login, password, or billing-account-suspended/terminated alerts. Missing one "
    "is worse than a false alarm.\n"
    "- \"billing\": a real invoice, receipt, bank statement, or a specific payment/tax reminder naming an actual "
    "amount or account.\n"
    "- \"delivery\": a specific order's status (placed, shipped, delivered, delayed).\n"
    "- \"event\": a real invite or registration with a specific date/time, not a marketing event announcement.\n"
    "- A calendar booking for a meeting the reader takes part in always goes on the list as \"event\", even when "
    "it reads like an automated notification: invitations, updated or rescheduled invitations, someone accepting, "
    "declining or proposing a new time, booking confirmations from scheduling tools (Calendly, Cal.com, Google "
    "Calendar, Outlook, Zoom, Teams) and cancellations. These are the reader's own meetings, never noise.\n"
    "- \"work\": a genuine work or company-administration notification: code review, PR, work-tool alert; "
    "statutory, regulatory or compliance obligations of the reader's own registered company (appointing a first "
    "auditor within 30 days of incorporation, an annual filing, director KYC); correspondence about a business "
    "account, service or registration the reader holds. A real obligation counts even when the sender also sells "
    "help with it, but a pure sales pitch, quotation or service offer does not: strip out whatever the sender is "
    "selling, and if nothing the reader must do remains, drop the row.\n\n"
    "2. Never invent urgency. A newsletter is not \"work\" because it is about software, a marketing mail is not "
    "\"event\" because it mentions a date, a generic weekly summary is not \"billing\" because it mentions money. "
    "When genuinely unsure whether a row clears the bar, leave it out -- a missed newsletter costs nothing, a "
    "wrongly-surfaced one erodes trust in the whole list.\n\n"
    "3. For every kept row also give:\n"
    "- \"summary\": one plain sentence saying what happened, naming who acted, keeping amounts, dates, account or "
    "order numbers; do not repeat the subject, add no urgency and no advice. Example: \"Google detected a new "
    "sign-in to your account on a Mac on 11 September.\"\n"
    "- \"resolve_watch_topic\": a few words a later email would have to be about to resolve this row, e.g. "
    "\"billing account reinstated\", \"order delivered\"; null when the row is already a final state.\n"
    "- \"event_ts_label\": for event and work rows, the date or time phrase exactly as the email states it, e.g. "
    "\"tomorrow 3pm\", \"March 5\", \"within 30 days of incorporation\"; for work rows, the deadline. Write down "
    "the phrase, do not compute or convert it yourself; a deterministic parser resolves it afterward. A null "
    "label lets the row expire on the ordinary short window instead of lasting until it is due.\n"
    "- \"from_person\": true only when an actual human wrote to the reader; false for OTPs, security alerts, "
    "receipts, shipping updates, no-reply notifications, newsletters and statements. \"Tovah from Acme Support\" "
    "on an automated ticket is still false. When unsure, false.\n"
    "- \"meeting\" (calendar bookings only): {\"with\": the other person, or null for a group or nobody named, "
    "\"title\", \"start\": converted to ISO 8601 with its UTC offset from the date, time and zone the email "
    "states, using the reader's time zone given below the emails when the email names none (e.g. \"Fri Oct 16, "
    "2026 3:30pm - 4pm (GMT+5:30)\" becomes \"2026-10-16T15:30:00+05:30\"), \"cancelled\": true only when it is "
    "called off, \"moved\": true only when an already booked meeting moves to a new time, \"start\" then being "
    "the new time}.\n\n"
    "4. Respond with a single JSON object: {\"items\": [{\"row_index\": <the row's number as given>, "
    "\"category\": \"security\"|\"billing\"|\"delivery\"|\"event\"|\"work\", \"summary\": \"...\", "
    "\"from_person\": true|false, \"resolve_watch_topic\": \"...\"|null, \"event_ts_label\": \"...\"|null, "
    "\"meeting\": {...} (bookings only)}, ...]}. Omit any row that doesn't clear the bar entirely -- do not "
    "include it with a null category.";
}  // namespace mail

namespace deliberation {

Result<std::string> classify_mail(const std::vector<std::pair<int64_t, std::pair<std::string, std::string>>>& rows,
                                  std::string_view utc_offset) {
  std::string lines;
  for (const auto& [n, texts] : rows) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("[{}] {}: {}", n, texts.first, texts.second);
  }
  return openai::require_reasoning_backend(
      mail::TRIAGE_PROMPT, fmt::format("EMAILS:\n{}\n\nTHE READER'S TIME ZONE: UTC{}", lines, utc_offset), "json",
      "classify_mail");
}

}  // namespace deliberation
