// The mail triage request and the readers of its reply.
#include "jobs/mail_classify.h"

#include <array>
#include <charconv>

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

std::optional<MailBooking> read_booking(const json& meeting, std::string_view email_text, int64_t now_ms) {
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
  MailBooking b;
  b.start = start->epoch_ms;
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

namespace deliberation {
namespace {
constexpr std::string_view kClassifyMailPrompt =
    "You are Nimbo, triaging a batch of real emails (already split one per row) so the reader sees only what "
    "actually matters, not their whole inbox. Most of an inbox is noise: be strict, and drop most rows entirely.\n\n"
    "Give each row you keep exactly one category:\n"
    "- \"security\": account access, a login, a password, or a billing account suspended or terminated. Missing one "
    "is worse than a false alarm.\n"
    "- \"billing\": a real invoice, receipt or bank statement, or a specific payment or tax reminder naming an "
    "amount or an account.\n"
    "- \"delivery\": the status of a specific order: placed, shipped, delivered, delayed.\n"
    "- \"event\": a real invitation or registration with a specific date and time, not a marketing event.\n"
    "- A calendar booking for a meeting the reader takes part in is always kept as \"event\", even when automated: "
    "an invitation, an updated or rescheduled invitation, an acceptance, a decline or a proposed new time for the "
    "reader's invitation, a booking confirmation from a scheduling tool (Calendly, Google Calendar, Outlook, Zoom, "
    "Teams and the like), or a cancellation.\n"
    "- \"work\": a genuine work or company-administration notification: a real code review, pull request or "
    "work-tool alert; a statutory, regulatory or compliance obligation of the reader's own registered company (for "
    "example appointing a first auditor within 30 days of incorporation, an annual filing, director KYC); or "
    "correspondence about a business account, service or registration the reader holds. A real obligation counts "
    "even when the sender also sells help with it; a pure sales pitch, quotation or service offer does not. The "
    "test: strip out what the sender is selling; if nothing the reader must do remains, drop the row.\n\n"
    "Never invent urgency: a newsletter is not \"work\", a marketing mail is not \"event\", a weekly summary is not "
    "\"billing\". When unsure, leave the row out.\n\n"
    "For each kept row:\n"
    "- \"summary\": one plain sentence of what happened, naming who acted and what they did, keeping any amount, "
    "date, account or order number. No copied subject line, no added urgency, no advice.\n"
    "- \"resolve_watch_topic\": a few words naming what a later email would have to be about to resolve the row "
    "(\"billing account reinstated\", \"order delivered\"); null for a final state such as a delivered parcel.\n"
    "- \"event_ts_label\": event and work rows only: the date or time phrase exactly as the email states it (for a "
    "work row, the deadline). Never compute it: a deterministic parser resolves it afterwards. A null label lets "
    "the row expire on the ordinary short window instead of lasting until it is due.\n"
    "- \"from_person\": true only when an actual human wrote to the reader; false for everything a machine sent, "
    "even with a human name in the sender. When unsure, false.\n"
    "- \"meeting\" (calendar bookings only): \"with\" (the other person's name as given, null for a group or "
    "nobody), \"title\", \"start\" (ISO 8601 with its UTC offset, converted from the date, time and zone the email "
    "states: a 3:30 pm start on Friday 16 October 2026 at GMT+5:30 is 2026-10-16T15:30:00+05:30; with no zone, use "
    "the reader's time zone given below the emails), \"cancelled\" (true only when it is called off), \"moved\" "
    "(true only when an existing booking moves to a new time; \"start\" is then the new time). This one field is "
    "converted because a booking always names a full date and time.\n\n"
    "Respond with a single JSON object: {\"items\": [{\"row_index\": <the row's number as given>, \"category\": "
    "\"security\"|\"billing\"|\"delivery\"|\"event\"|\"work\", \"summary\": \"...\", \"from_person\": true or "
    "false, \"resolve_watch_topic\": \"...\" or null, \"event_ts_label\": \"...\" or null, \"meeting\": {...} or "
    "omitted}, ...]}. Omit any row that doesn't clear the bar entirely -- do not include it with a null category.";
}  // namespace

Result<std::string> classify_mail(const std::vector<std::pair<int64_t, std::pair<std::string, std::string>>>& rows,
                                  std::string_view utc_offset) {
  std::string lines;
  for (const auto& [n, texts] : rows) {
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("[{}] {}: {}", n, texts.first, texts.second);
  }
  return openai::require_reasoning_backend(
      kClassifyMailPrompt, fmt::format("EMAILS:\n{}\n\nTHE READER'S TIME ZONE: UTC{}", lines, utc_offset), "json",
      "classify_mail");
}

}  // namespace deliberation
