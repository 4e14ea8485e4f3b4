// The Google reads of the ask road and their overlap with the memory search.
#include "commands/ask_google.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assistant/memory_tools.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/quoted.h"
#include "core/text.h"
#include "google/google_auth.h"
#include "memory/prompt_lines.h"
#include "storage/notes/notes.h"

namespace commands {

namespace {

using json = nlohmann::json;

constexpr int64_t kWeekMs = 604'800'000;
constexpr std::string_view kRecentTitle = "GMAIL (recent mail, read through the user's Google connection)";

// The query as it may reach a log.
std::string logged(std::string_view s) { return text::quoted(vlog::content(s)); }

// A tool's answer that found nothing.
bool empty_read(std::string_view text) {
  return text.starts_with("No ") || text.find("has read yet") != std::string_view::npos ||
         text.find("is here yet") != std::string_view::npos;
}

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

struct Reader {
  const storage::Storage& db;
  const ToolRun& run;
  int64_t now_ms;
  std::optional<std::string> query;
  GoogleReads out;

  void add_source(storage::Event e) {
    if (std::none_of(out.sources.begin(), out.sources.end(), [&](const auto& s) { return s.id == e.id; }))
      out.sources.push_back(std::move(e));
  }

  // One tool read into its block; a narrowable read that finds nothing for
  // the query is read once more whole (`whole` holds its other argument).
  void tool(std::string_view kind, std::string_view name, std::string_view title, json args,
            std::optional<json> whole = std::nullopt) {
    std::string text = text::trim(run(name, args));
    if (whole && query && empty_read(text)) {
      vlog::info("ask-plan", "google read {} narrowed to {} found nothing; reading it whole", text::quoted(kind),
                 logged(*query));
      text = text::trim(run(name, *whole));
    }
    // A tool this build does not have yet found nothing either: its sentence
    // must not push the memory results out of the answer.
    if (!empty_read(text) && text != memory_tools::not_available(name)) out.found = true;
    out.blocks += fmt::format("FROM {}:\n{}\n\n", title, text);
    if (name != "mail") return;
    std::optional<std::string_view> q;
    if (query) q = *query;
    for (auto& e : storage::gmail_recent(db, now_ms - kWeekMs, q, 4)) add_source(std::move(e));
  }

  json about() const { return query ? json(*query) : json(nullptr); }

  void recent_mail() {
    tool("mail", "mail", kRecentTitle, {{"days", 7}, {"about", about()}}, json{{"days", 7}});
  }

  void gmail_search(const std::string& search) {
    const std::string account = google_auth::load().value_or(google_auth::Tokens{}).email;
    auto mails = google_sync::gmail_read(db, search, 6);
    bool first = mails && !mails->empty();
    std::string second;
    if (!first && query && !same_ascii_nocase(*query, search)) {
      const bool short_name = query->find(':') == std::string::npos && query->find(',') == std::string::npos &&
                              text::split_white(*query).size() < 4;
      second = short_name ? fmt::format("{{from:({}) to:({})}}", *query, *query) : *query;
      vlog::info("ask-plan", "gmail search {} found nothing; reading {}", logged(search), logged(second));
      mails = google_sync::gmail_read(db, second, 6);
    }
    if (!mails) {
      vlog::info("ask-plan", "gmail search {} failed: {}; reading recent mail", logged(search), mails.error());
      recent_mail();
      return;
    }
    vlog::info("ask-plan", "gmail search {}: {} mail(s)", logged(search), mails->size());
    std::string text;
    if (first)
      text = fmt::format("Searched all of the user's Gmail for {}, any date; the matching mails, newest first, with "
                         "what each says:\n{}",
                         search, mail_text(*mails));
    else if (!mails->empty())
      text = fmt::format("Nothing in the user's Gmail matches {}. The latest mail matching {}, newest first, with "
                         "what each says:\n{}",
                         search, second, mail_text(*mails));
    else
      text = fmt::format("Nothing in the user's Gmail matches {} (all of Gmail searched, any date).", search);
    if (!mails->empty()) out.found = true;
    for (const auto& m : *mails) add_source(mail_source(m, account));
    out.blocks += fmt::format("FROM GMAIL (searched through the user's Google connection):\n{}\n\n", text);
  }

  // The mails newest first, each with who wrote it, when, its subject and
  // what it says.
  static std::string mail_text(std::vector<google_sync::Mail> mails) {
    std::stable_sort(mails.begin(), mails.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
    std::string out;
    for (const auto& m : mails) {
      std::string from = m.from_me ? std::string("the user") : m.sender_name;
      if (!m.from_me && !m.sender_address.empty())
        from += (from.empty() ? "<" : " <") + m.sender_address + ">";
      if (!out.empty()) out += "\n\n";
      out += fmt::format("From: {}\nTo: {}\nSubject: {}\nDate: {}\n{}", from, m.to, m.subject,
                         storage::local_label(m.time, "%-d %b %Y, %H:%M"), text::trim(text::first_chars(m.body, 2000)));
    }
    return out;
  }

  void drive() {
    auto files = storage::gdrive_list(db, std::nullopt, std::nullopt, 300).second;
    std::vector<std::string> words;
    if (query)
      for (auto& w : text::alnum_words(text::to_lower(*query)))
        if (w.size() >= 3) words.push_back(std::move(w));
    std::vector<std::pair<size_t, const storage::google::GdriveFile*>> scored;
    for (const auto& f : files) {
      const std::string name = text::to_lower(f.name);
      size_t score = static_cast<size_t>(
          std::count_if(words.begin(), words.end(), [&](const auto& w) { return name.find(w) != std::string::npos; }));
      if (score) scored.emplace_back(score, &f);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string text;
    if (!scored.empty()) {
      out.found = true;
      text = "The files in the user's Google Drive whose names fit the question, with what each says. Decide which "
             "one is meant (versions of one file: the most recently edited, unless the user says otherwise), answer "
             "from it, and name it.\n";
      for (size_t i = 0; i < scored.size() && i < 3; ++i) {
        // The listing leaves the text out; the file itself has it.
        auto file = storage::gdrive_file(db, scored[i].second->id).value_or(*scored[i].second);
        if (i) text += "\n\n";
        text += drive_file_block(file);
        add_source(drive_source(file));
      }
    } else if (!files.empty()) {
      text = "No file's name matches; the most recently edited:\n" + drive_file_line(files, 20);
    } else {
      text = "No Google Docs, Sheets or Slides edited in the last six months.";
    }
    out.blocks += fmt::format("FROM GOOGLE DRIVE (read through the user's Google connection):\n{}\n\n", text);
  }
};

}  // namespace

namespace {
// An unstored source for an item of the user's Google account.
storage::Event google_source(std::string_view item_id, int64_t at, std::string app, std::string title,
                             std::string link) {
  storage::Event e;
  e.id = synthetic_id(item_id);
  e.ts_utc = at;
  e.app_name = std::move(app);
  e.window_title = std::move(title);
  e.source_type = "google";
  e.content = std::move(link);
  e.recapture_count = 0;
  return e;
}
}  // namespace

storage::Event mail_source(const google_sync::Mail& mail, std::string_view account) {
  return google_source(mail.id, mail.time, "Gmail", mail.subject,
                       google_sync::gmail_link(account, mail.thread_id.empty() ? mail.id : mail.thread_id));
}

storage::Event drive_source(const storage::google::GdriveFile& file) {
  return google_source(file.id, file.modified_ms, "Google Drive", file.name, file.link.value_or(""));
}

GoogleReads google_reads(const storage::Storage& db, const vector_store::VectorStore& vectors,
                         const ask_plan::Plan& plan, int64_t now_ms) {
  return google_reads(db, plan, now_ms, [&](std::string_view name, const json& args) {
    return memory_tools::run_tool(db, vectors, name, args, now_ms);
  });
}

GoogleReads google_reads(const storage::Storage& db, const ask_plan::Plan& plan, int64_t now_ms, const ToolRun& run) {
  const int64_t started = vclock::get().mono_ns();
  Reader r{db, run, now_ms, std::nullopt, {}};
  if (plan.google_query) {
    std::string q = text::trim(*plan.google_query);
    if (!q.empty()) r.query = std::move(q);
  }
  for (const auto& kind : plan.google) {
    if (kind == "calendar") {
      r.tool(kind, "calendar", "GOOGLE CALENDAR (read through the user's Google connection)", json::object());
    } else if (kind == "contacts") {
      r.tool(kind, "contacts", "GOOGLE CONTACTS (read through the user's Google connection)",
             {{"query", r.query.value_or("")}});
    } else if (kind == "mail_attention") {
      r.tool(kind, "mail", "GMAIL (what needs the user's attention, read through the user's Google connection)",
             {{"needs_attention", true}, {"about", r.about()}}, json{{"needs_attention", true}});
    } else if (kind == "mail") {
      if (plan.mail_search) r.gmail_search(*plan.mail_search);
      else r.recent_mail();
    } else if (kind == "drive") {
      r.drive();
    }
  }
  std::vector<std::string> kinds;
  for (const auto& k : plan.google) kinds.push_back(text::quoted(k));
  vlog::info("ask-plan", "google reads [{}] in {} ms", fmt::join(kinds, ", "),
             (vclock::get().mono_ns() - started) / 1'000'000);
  return std::move(r.out);
}

}  // namespace commands
