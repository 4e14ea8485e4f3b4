// The daily vocabulary pass.
#include "voice/vocab_daily.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "jobs/shared_rules.h"
#include "models/openai.h"
#include "storage/conversations/conversations.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/vocab/vocab.h"
#include "storage/world/world.h"
#include "voice/vocab_learning.h"
#include "voice/your_words.h"

namespace vocab {

namespace {

// The token without surrounding punctuation, and without ' - . at its end.
std::string clean_token(std::string_view piece) {
  std::string t(trim_word(piece));
  while (!t.empty() && (t.back() == '\'' || t.back() == '-' || t.back() == '.')) t.pop_back();
  return t;
}

bool is_upper_letter(int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && text::is_upper(c)); }

bool distinctive(std::string_view t) {
  bool later_upper = false, has_stop = false, has_letter = false, all_caps = true;
  size_t n = 0;
  for (size_t i = 0; i < t.size();) {
    const int32_t c = text::decode_next(t, i);
    if (n > 0 && is_upper_letter(c)) later_upper = true;
    if (c == '.') has_stop = true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && text::is_alpha(c))) has_letter = true;
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0xC0 && text::is_upper(c)))) all_caps = false;
    ++n;
  }
  return later_upper || (has_stop && has_letter) || (n >= 2 && all_caps);
}

std::string today(int64_t now_ms) {
  auto d = timeref::local_date_of(now_ms);
  if (!d) return "";
  return fmt::format("{:04}-{:02}-{:02}", d->year, d->month, d->day);
}

constexpr std::string_view kDailyPrompt =
    "You keep a person's personal vocabulary for speech recognition: the words a recogniser needs to be told so it "
    "writes them right. You are given words that recur in what they TYPE and in what they SAY on calls (their own "
    "side of the transcript), with counts and an example, links they paste often, and words already known. Return:\n"
    "- \"word\": a real name, product, company, technical term, acronym or non-English word they use (Hinglish such "
    "as \"theek hai\" counts), spelt the way they write it. Skip typos, ordinary English, numbers, fragments and "
    "anything already known. `source` is \"typed\" or \"calls\".\n"
    "- \"sound\": a word in what they SAY that is clearly a recogniser's mishearing of a known or typed word (\"open "
    "loads\" for \"open Loops\", \"quill it\" for Quillet). `heard` is the wrong words, `word` the right ones. Only when "
    "the example makes it plain.\n"
    "- \"shortcut\": for a link or address they paste often, a short natural phrase they could say to type it "
    "(\"install link\", \"my email\"). `heard` is the phrase, `text` the link exactly as given.\n"
    "Be strict: fewer, certain items beat many. Respond with JSON only: {\"items\": [{\"kind\": "
    "\"word\"|\"sound\"|\"shortcut\", \"word\": \"...\", \"heard\": \"...\", \"text\": \"...\", \"source\": "
    "\"typed\"|\"calls\"}]}";

}  // namespace

std::vector<Candidate> candidates(const std::vector<std::pair<std::string, std::string>>& entries,
                                  const Dictionary& dictionary, uint64_t min_count) {
  std::map<std::string, Candidate> found;
  for (const auto& [body, app] : entries) {
    const auto pieces = text::split_white(body);
    if (body.find("://") != std::string::npos && pieces.size() < 3) continue;
    std::set<std::string> seen;
    for (const auto& piece : pieces) {
      const std::string token = clean_token(piece);
      const size_t len = text::char_count(token);
      if (len < 3 || len > 30) continue;
      if (token.find('@') != std::string::npos || token.find("://") != std::string::npos) continue;
      if (token.find_first_not_of("0123456789-.") == std::string::npos) continue;
      const std::string lower = text::to_lower(token);
      if (!dictionary.empty()) {
        std::string stem = lower;
        while (!stem.empty() && stem.back() == 's') stem.pop_back();
        if ((dictionary.contains(lower) || dictionary.contains(stem)) && !distinctive(token)) continue;
      }
      if (!seen.insert(lower).second) continue;
      auto [it, fresh] = found.try_emplace(lower, Candidate{token, text::first_chars(body, 120), app, 0});
      ++it->second.count;
    }
  }
  std::vector<Candidate> out;
  for (auto& [k, c] : found)
    if (c.count >= min_count) out.push_back(std::move(c));
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.count > b.count; });
  if (out.size() > 80) out.resize(80);
  return out;
}

std::vector<std::pair<std::string, uint64_t>> repeated_links(const std::vector<std::string>& texts) {
  std::map<std::string, uint64_t> counts;
  for (const auto& body : texts)
    for (const auto& piece : text::split_white(body)) {
      std::string t(trim_candidate(piece));
      while (!t.empty() && t.back() == '.') t.pop_back();
      if (t.size() < 8 || t.size() > 120) continue;
      const bool link = t.starts_with("http") || (t.find('.') != std::string::npos && t.find('/') != std::string::npos) ||
                        (t.find('@') != std::string::npos && t.find('.') != std::string::npos);
      if (link) ++counts[t];
    }
  std::vector<std::pair<std::string, uint64_t>> out;
  for (auto& [link, n] : counts)
    if (n >= 3) out.emplace_back(link, n);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > 10) out.resize(10);
  return out;
}

std::vector<std::string> own_lines(const std::vector<std::pair<int64_t, std::string>>& transcripts, int64_t cutoff) {
  std::vector<std::string> out;
  for (const auto& [at, transcript] : transcripts) {
    if (at < cutoff) continue;
    std::string_view rest = transcript;
    while (true) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with("You: ")) out.emplace_back(line.substr(5));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return out;
}

Dictionary read_dictionary(const std::filesystem::path& file) {
  Dictionary words;
  std::ifstream in(file);
  if (!in) return words;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string w = text::to_lower(text::trim(line));
    if (!w.empty()) words.insert(std::move(w));
  }
  return words;
}

namespace {

// The names walk's place: the day it is for, the last person looked at and
// how many names it learned, kept in the store between passes.
constexpr const char* kWalkMark = "vocab_daily_walk";
constexpr size_t kNamesAtMost = 80;
// People looked at under one hold of the lock.
constexpr int64_t kPeopleBatch = 50;

struct Walk {
  std::string day, name, id;
  size_t learned = 0;
};

Walk read_walk(const storage::Storage& store, const std::string& day) {
  auto j = jsonx::parse_strict(store.get_string_setting(kWalkMark).value_or(""));
  if (!j || !j->is_object() || j->value("day", "") != day) return Walk{day, "", "", 0};
  return Walk{day, j->value("name", ""), j->value("id", ""), j->value("learned", size_t{0})};
}

void keep_walk(const storage::Storage& store, const Walk& w) {
  nlohmann::ordered_json j;
  j["day"] = w.day;
  j["name"] = w.name;
  j["id"] = w.id;
  j["learned"] = w.learned;
  store.set_string_setting(kWalkMark, j.dump());
}

// The first names of the people the user knows, learned in slices that end
// by `end_ns`; false when it stopped there, its place kept for the next pass.
bool learn_people(const storage::Storage& store, const std::string& day, const vclock::Clock& clock, int64_t end_ns,
                  int64_t now) {
  Walk w = read_walk(store, day);
  if (!w.name.empty() || !w.id.empty())
    vlog::info("vocab", "the names walk goes on after {} name(s)", w.learned);
  while (w.learned < kNamesAtMost) {
    auto step = storage::known_people_after(store, w.name, w.id, kPeopleBatch);
    for (const auto& [id, name] : step.known) {
      if (w.learned >= kNamesAtMost) break;
      storage::vocab_learn(store, "word", text::trim(name), "", "memory", "", "on", now);
      ++w.learned;
    }
    if (step.done || w.learned >= kNamesAtMost) break;
    w.name = std::move(step.last_name);
    w.id = std::move(step.last_id);
    keep_walk(store, w);
    if (clock.mono_ns() >= end_ns) {
      vlog::info("vocab", "the names walk paused after {} name(s); the next pass goes on from there", w.learned);
      return false;
    }
  }
  return true;
}

}  // namespace

bool daily(const storage::Storage& store, const std::filesystem::path& words_file, const DailyPace& pace) {
  const vclock::Clock& clock = pace.clock ? *pace.clock : vclock::get();
  const int64_t now = clock.now_ms();
  const std::string day = today(now);
  if (store.get_string_setting("vocab_daily_day") == day) return true;
  if (!learn_people(store, day, clock, clock.mono_ns() + std::max<int64_t>(pace.run_ms, 1) * 1'000'000, now))
    return false;
  // Once a day, whatever follows: a failed model call waits for tomorrow.
  store.set_string_setting("vocab_daily_day", day);
  store.set_string_setting(kWalkMark, "");

  size_t entities = 0;
  for (const auto& e : storage::world_entities_for(store, {}, 200)) {
    if (e.kind == "person" || e.kind == "preference") continue;
    if (entities++ >= 60) break;
    storage::vocab_learn(store, "word", text::trim(e.name), "", "memory", "", "on", now);
  }
  if (!learning_on(store)) return true;

  const int64_t since = now - 2'592'000'000;
  std::vector<std::pair<std::string, std::string>> messages;
  for (auto& m : storage::own_messages_since(store, since, 3000))
    if (!guard::password_app(m.app_name)) messages.emplace_back(std::move(m.text), std::move(m.app_name));
  std::vector<std::pair<int64_t, std::string>> transcripts;
  for (auto& note : storage::list_meeting_notes(store, 40))
    transcripts.emplace_back(note.started_at, std::move(note.transcript));
  std::vector<std::pair<std::string, std::string>> lines;
  for (auto& line : own_lines(transcripts, since)) lines.emplace_back(std::move(line), "");
  const Dictionary dictionary = read_dictionary(words_file);
  const auto typed = candidates(messages, dictionary, 3);
  const auto calls = candidates(lines, dictionary, 2);
  std::vector<std::string> texts;
  for (const auto& m : messages) texts.push_back(m.first);
  const auto links = repeated_links(texts);
  std::vector<std::string> known;
  for (const auto& r : storage::vocab_rows(store))
    if (r.kind == "word" && known.size() < 150) known.push_back(r.text);
  if (typed.empty() && calls.empty() && links.empty()) return true;

  auto candidate_lines = [](const std::vector<Candidate>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
      std::string example = list[i].example;
      std::replace(example.begin(), example.end(), '\n', ' ');
      out += fmt::format("{}- {} ({}x): \u201c{}\u201d", i ? "\n" : "", list[i].word, list[i].count, example);
    }
    return out;
  };
  std::string user;
  if (!typed.empty()) user += "WORDS THEY TYPE:\n" + candidate_lines(typed) + "\n\n";
  if (!calls.empty()) user += "WORDS THEY SAY ON CALLS:\n" + candidate_lines(calls) + "\n\n";
  if (!links.empty()) {
    user += "LINKS THEY PASTE OFTEN:\n";
    for (size_t i = 0; i < links.size(); ++i) user += fmt::format("{}- {} ({}x)", i ? "\n" : "", links[i].first, links[i].second);
    user += "\n\n";
  }
  user += "ALREADY KNOWN: " + fmt::format("{}", fmt::join(known, ", "));

  auto reply = openai::generate_json(kDailyPrompt, user, "vocab_daily");
  if (!reply) {
    vlog::raw(fmt::format("[vocab] daily pass failed: {}", reply.error()));
    return true;
  }
  std::map<std::string, std::string> app_of;
  for (const auto& c : typed) app_of.try_emplace(text::to_lower(c.word), c.app);
  uint64_t words = 0, sounds = 0, shortcuts = 0;
  for (const auto& item : parse_items(*reply)) {
    if (item.kind == "word") {
      const std::string t = text::trim(item.word);
      if (t.empty()) continue;
      auto it = app_of.find(text::to_lower(t));
      if (storage::vocab_learn(store, "word", t, "", item.source == "calls" ? "calls" : "typed",
                               it == app_of.end() ? "" : it->second, "on", now))
        ++words;
    } else if (item.kind == "sound") {
      const std::string t = text::trim(item.word), heard = text::to_lower(text::trim(item.heard));
      if (!t.empty() && !heard.empty() && storage::vocab_learn(store, "sound", t, heard, "calls", "", "on", now)) ++sounds;
    } else if (item.kind == "shortcut") {
      const std::string phrase = text::to_lower(text::trim(item.heard)), link = text::trim(item.text);
      const size_t n = text::split_white(phrase).size();
      const bool listed = std::any_of(links.begin(), links.end(), [&](const auto& l) { return l.first == link; });
      if (listed && n >= 1 && n <= 4 &&
          storage::vocab_learn(store, "shortcut", link, phrase, "typed", "", "suggested", now))
        ++shortcuts;
    }
  }
  vlog::raw(fmt::format("[vocab] daily: {} new word(s), {} sound-alike(s), {} shortcut suggestion(s)", words, sounds,
                        shortcuts));
  return true;
}

}  // namespace vocab
