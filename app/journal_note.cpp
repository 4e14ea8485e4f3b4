// The journal's pieces: the plain record of today, the loops closed since a
// time, and the notes writer that turns a title and a Markdown-like body
// into an HTML file in the notes folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands/notes_export.h"
#include "commands/list_cleanup.h"
#include "connectors/export_rows.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/timeref.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace notes_export {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDayMs = 86'400'000;
constexpr int kMaxSameTitle = 1000;

std::string or_empty(const std::optional<std::string>& s, std::string_view pre, std::string_view post = "") {
  return s ? fmt::format("{}{}{}", pre, *s, post) : std::string();
}

std::string how_closed(const storage::Task& t, export_::ExportPolicy policy) {
  if (t.completed_by != "auto") return " -- you marked it done";
  if (t.completion_understanding)
    return " -- closed itself: " + export_::apply_policy(*t.completion_understanding, policy);
  if (t.completion_evidence) return " -- closed itself: " + export_::apply_policy(*t.completion_evidence, policy);
  return " -- closed itself";
}

std::string row_text(const jsonx::ordered_json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One pass of emphasis: pieces between pairs of markers wrapped in the tag.
std::string emphasis(std::string_view text, std::string_view marker, std::string_view tag) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t at; (at = text.find(marker, from)) != std::string_view::npos; from = at + marker.size())
    pieces.push_back(text.substr(from, at - from));
  pieces.push_back(text.substr(from));
  std::string out(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (i % 2 == 0)
      out += pieces[i];
    else if (i + 1 < pieces.size())
      out += fmt::format("<{}>{}</{}>", tag, pieces[i], tag);
    else
      out += fmt::format("{}{}", marker, pieces[i]);
  }
  return out;
}

std::string inline_block(std::string_view text) { return inline_html(html_escape(text)); }

// The title as a file name: slashes and control characters as spaces.
std::string file_stem(std::string_view title) {
  std::string out(title);
  for (char& c : out)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("could not write the note: {}", std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::vector<std::string> leading_lines(std::string_view text, size_t n) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t i = 0; i < n && from <= text.size(); ++i) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    if (std::string line = text::trim(text.substr(from, end - from)); !line.empty()) out.push_back(std::move(line));
    from = end + 1;
  }
  return out;
}

std::string day_note(const storage::Storage& store, export_::ExportPolicy policy) {
  using export_::apply_policy;
  const int64_t now = vclock::get().now_ms();
  // A midnight that never happened (a daylight-saving gap) starts the day
  // at its first real minute, never at the epoch.
  const int64_t start = timeref::local_day_start(now).value_or(now);
  const int64_t end = start + kDayMs;
  std::string out = fmt::format("Today is {}.\n\n", storage::english_label(now, "%A %-d %B %Y"));

  const auto episodes = storage::episodes_started_between(store, start, end, 500);
  if (!episodes.empty()) {
    out += fmt::format("EPISODES ({}):\n", episodes.size());
    for (const auto& e : episodes) {
      out += fmt::format("  - {} ({} min) [{}] {}{}\n", storage::time_label(e.started_at),
                         std::max<int64_t>(1, e.duration_minutes), e.activity, apply_policy(e.title, policy),
                         e.subject ? " -- " + apply_policy(*e.subject, policy) : std::string());
      if (e.summary && !text::trim(*e.summary).empty())
        out += fmt::format("      {}\n", text::trim(apply_policy(*e.summary, policy)));
    }
    out += "\n";
  }

  const auto tasks = storage::list_tasks(store);
  const auto closed = commands::loops_done_since(tasks, start);
  if (closed.empty()) {
    out += "CLOSED TODAY: nothing.\n";
  } else {
    out += fmt::format("CLOSED TODAY ({}):\n", closed.size());
    for (const storage::Task& t : closed)
      out += fmt::format("  - {}{}{}\n", apply_policy(t.description, policy), or_empty(t.contact, " (with ", ")"),
                         how_closed(t, policy));
  }

  std::vector<const storage::Task*> asked;
  for (const auto& t : tasks)
    if (t.created_at >= start) asked.push_back(&t);
  if (!asked.empty()) {
    out += fmt::format("\nASKED OF YOU TODAY ({}):\n", asked.size());
    for (const auto* t : asked)
      out += fmt::format("  - {}{}{}\n", apply_policy(t->description, policy), or_empty(t->contact, " (from ", ")"),
                         or_empty(t->deadline_label, " [due ", "]"));
  }

  std::vector<storage::MeetingNote> calls;
  for (auto& n : storage::list_meeting_notes(store, 20))
    if (n.started_at >= start) calls.push_back(std::move(n));
  if (!calls.empty()) {
    out += fmt::format("\nCONVERSATIONS TODAY ({}):\n", calls.size());
    for (const auto& n : calls) {
      const std::string with = n.participants.empty() ? n.service : fmt::format("{}", fmt::join(n.participants, ", "));
      out += fmt::format("  - {} ({})\n", apply_policy(n.display_title, policy), with);
      if (n.summary && !text::trim(*n.summary).empty())
        for (const auto& line : leading_lines(apply_policy(*n.summary, policy), 6)) out += fmt::format("      {}\n", line);
    }
  }

  const auto open = export_::task_rows(tasks, 20, policy);
  if (!open.empty()) {
    out += fmt::format("\nSTILL OPEN ({}):\n", open.size());
    for (const auto& row : open) {
      const std::string deadline = row_text(row, "deadline");
      const auto contact = row.find("contact");
      out += fmt::format("  - {}{}{}\n", row_text(row, "description"), deadline.empty() ? "" : " [" + deadline + "]",
                         contact != row.end() && contact->is_string() ? " (with " + contact->get<std::string>() + ")"
                                                                       : std::string());
    }
  }

  if (auto mail = storage::list_mail_items(store, {"pending", "seen", "kept", "remind_pending"})) {
    const auto rows = export_::mail_rows(std::move(*mail), 10, policy);
    if (!rows.empty()) {
      out += fmt::format("\nMAIL WANTING ATTENTION ({}):\n", rows.size());
      for (const auto& row : rows)
        out += fmt::format("  - [{}] {} -- {}\n", row_text(row, "category"), row_text(row, "sender"),
                           row_text(row, "summary"));
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string inline_html(std::string_view text) {
  std::string bold = emphasis(text, "**", "b");
  // An unpaired "**" is the last marker the first pass left; the second
  // pass would read it as an empty italic pair and hide it.
  size_t pairs = 0;
  for (size_t at = 0; (at = text.find("**", at)) != std::string_view::npos; at += 2) ++pairs;
  if (pairs % 2 == 0) return emphasis(bold, "*", "i");
  const size_t left = bold.rfind("**");
  return emphasis(std::string_view(bold).substr(0, left), "*", "i") + "**" +
         emphasis(std::string_view(bold).substr(left + 2), "*", "i");
}

std::string note_html(std::string_view title, std::string_view body) {
  std::string out = fmt::format("<div><h1>{}</h1></div>", html_escape(title));
  size_t from = 0;
  while (from <= body.size()) {
    size_t end = body.find('\n', from);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t last = line.find_last_not_of(" \t\r\f\v");
    const std::string_view u = last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
    const size_t first = u.find_first_not_of(" \t\r\f\v");
    const std::string_view t = first == std::string_view::npos ? std::string_view() : u.substr(first);
    if (t.empty())
      out += "<div><br></div>";
    else if (t.starts_with("### "))
      out += fmt::format("<div><h3>{}</h3></div>", inline_block(t.substr(4)));
    else if (t.starts_with("## "))
      out += fmt::format("<div><h2>{}</h2></div>", inline_block(t.substr(3)));
    else if (t.starts_with("# "))
      out += fmt::format("<div><h1>{}</h1></div>", inline_block(t.substr(2)));
    else if (t.starts_with("- ") || t.starts_with("* "))
      out += fmt::format("<ul><li>{}</li></ul>", inline_block(t.substr(2)));
    else
      out += fmt::format("<div>{}</div>", inline_block(u));
    if (end == body.size()) break;
  }
  return out;
}

Result<void> write_to_notes(std::string_view title, std::string_view body) {
  const fs::path dir = app_paths::notes_export_dir();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("could not write the note: {}", std::strerror(errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail("could not write the note: {}", std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("could not write the note: {}", std::strerror(ENOTDIR));

  // Written whole under a temporary name, then linked into place: a reader
  // never sees half a note, and an earlier note is never replaced.
  std::string tmp = (dir / ".note-XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail("could not write the note: {}", std::strerror(errno));
  auto cleanup = [&] { ::unlink(tmp.c_str()); };
  auto written = write_all(fd, note_html(title, body));
  if (written && ::fsync(fd) != 0) written = fail("could not write the note: {}", std::strerror(errno));
  if (::close(fd) != 0 && written) written = fail("could not write the note: {}", std::strerror(errno));
  if (!written) {
    cleanup();
    return written;
  }
  const std::string stem = file_stem(title);
  for (int n = 1; n <= kMaxSameTitle; ++n) {
    const fs::path target = dir / (n == 1 ? stem + ".html" : fmt::format("{} ({}).html", stem, n));
    if (::link(tmp.c_str(), target.c_str()) == 0) {
      cleanup();
      return {};
    }
    if (errno != EEXIST) {
      const int err = errno;
      cleanup();
      return fail("could not write the note: {}", std::strerror(err));
    }
  }
  cleanup();
  return fail("could not write the note: {}", std::strerror(EEXIST));
}

}  // namespace notes_export
