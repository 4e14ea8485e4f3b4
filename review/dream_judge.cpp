// The overnight review's judge: its instructions, the input it reads, the
// reading of its reply, and the cached verdict on one loop.
#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "agents/coding.h"
#include "agents/folder_summary.h"
#include "core/decode.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/unfenced.h"
#include "core/text.h"
#include "memory/procedural/procedural.h"
#include "models/openai.h"
#include "review/dream.h"
#include "review/dream_inner.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "writing/edits_clips.h"

namespace dream {

namespace {

using json = nlohmann::json;

constexpr int64_t kThreeDaysMs = 259'200'000;
constexpr size_t kVerdictCacheMax = 300;

std::string cut(std::string_view s, size_t n) { return text::first_chars(s, n); }

// Text or null; absent when missing or null, an error for another type.
Result<std::optional<std::string>> optional_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail("invalid type for `{}`", key);
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  if (!it->is_string()) return fail("invalid type for `{}`", key);
  return it->get<std::string>();
}

Result<Verdict> read_verdict(const json& v) {
  if (!v.is_object()) return fail("a verdict is not an object");
  Verdict out;
  out.id = TRY(required_text(v, "id"));
  out.verdict = TRY(required_text(v, "verdict"));
  out.kind = TRY(optional_text(v, "kind"));
  out.what = TRY(optional_text(v, "what"));
  out.why = TRY(optional_text(v, "why"));
  out.chat_id = TRY(optional_text(v, "chat_id"));
  out.instruction = TRY(optional_text(v, "instruction"));
  out.agent = TRY(optional_text(v, "agent"));
  out.folder = TRY(optional_text(v, "folder"));
  out.depends_on = TRY(optional_text(v, "depends_on"));
  return out;
}

Result<std::vector<Verdict>> read_verdicts(std::string_view body) {
  auto v = TRY(jsonx::parse_strict(body));
  const json* loops = nullptr;
  if (v.is_object()) {
    auto it = v.find("loops");
    if (it == v.end()) return std::vector<Verdict>{};
    loops = &*it;
  } else if (v.is_array() && v.size() == 1 && v[0].is_array()) {
    loops = &v[0];  // the record written as its one positional field
  } else {
    return fail("not a verdict list");
  }
  if (!loops->is_array()) return fail("loops is not a list");
  std::vector<Verdict> out;
  for (const auto& item : *loops) out.push_back(TRY(read_verdict(item)));
  return out;
}

std::string allowed_block(const Kinds& k) {
  std::vector<std::string> words;
  if (k.code) words.push_back("code");
  if (k.docs) words.push_back("docs");
  if (k.replies) words.push_back("reply");
  if (k.research) words.push_back("research");
  if (k.video) words.push_back("video");
  return words.empty() ? "nothing" : fmt::format("{}", fmt::join(words, ", "));
}

std::string folders_block(const storage::Storage& db) {
  auto folders = coding::chosen_folders(db);
  if (folders.empty())
    return "(none: coding is not set up yet; a loop that is a code change is still \"do\" with kind code, and "
           "Nimbo asks the person to connect a coding tool)";
  std::string out;
  for (const auto& f : folders) out += fmt::format("\n- {}: {}", f.name, coding::uncommitted_summary(f.path));
  return out;
}

std::string videos_block(const storage::Storage& db) {
  std::vector<std::string> lines;
  try {
    lines = procedural::block_for_review(
        db, "how they make videos: reels, shorts, launch videos, tutorials, for Instagram, X, LinkedIn, YouTube",
        std::nullopt, 8, "dream");
  } catch (const std::exception&) {
    lines.clear();
  }
  if (lines.size() > 8) lines.resize(8);
  if (lines.empty()) return "(nothing learned yet: cut by the platform's rules, and the first cut they judge starts it)";
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string loop_line(const storage::Task& t, const std::vector<storage::TaskProgress>& work) {
  std::string due = t.deadline_label && !t.deadline_label->empty() ? "; due " + *t.deadline_label : "";
  std::string reply = t.kind == "reply" ? "; a message waiting on a reply" : "";
  std::string worked;
  for (const auto& p : work) {
    if (p.task_id != t.id || p.state == "done") continue;
    worked = fmt::format("; THE PERSON HAS BEEN WORKING ON IT: {} in {}, last {}{}", p.artifact,
                         p.app_name.empty() ? p.tool : p.app_name, storage::day_label(p.last_seen),
                         p.state == "looks_finished" ? ", looks finished" : "");
    break;
  }
  std::string said = t.source_snippet.empty() ? "" : " said: \"" + cut(t.source_snippet, 240) + "\"";
  return fmt::format("- id {}: {} (with {}; from {}{}{}{}){}", t.id, t.description,
                     t.contact ? *t.contact : std::string("nobody named"), t.source_app_name, due, reply, worked,
                     said);
}

std::string chats_block(const storage::Storage& db, int64_t now) {
  std::vector<std::string> lines;
  for (const auto& chat : storage::list_chats(db, 15)) {
    if (!(now - chat.updated_at < kThreeDaysMs)) continue;
    // The turns as said, each with its speaker: paired exchanges would drop
    // a second reply in a row and add a question nobody asked.
    std::vector<storage::SessionTurn> said;
    try {
      said = storage::get_session_turns(db, chat.id);
    } catch (const std::exception&) {
      said.clear();
    }
    std::vector<std::string> turns;
    for (size_t i = said.size() > 4 ? said.size() - 4 : 0; i < said.size(); ++i)
      turns.push_back(fmt::format("{}: {}", said[i].speaker, cut(said[i].text, 240)));
    lines.push_back(fmt::format("- chat {} \"{}\" ({}):\n  {}", chat.id, chat.title,
                                storage::day_label(chat.updated_at), fmt::join(turns, "\n  ")));
  }
  return lines.empty() ? "(none)" : fmt::format("{}", fmt::join(lines, "\n"));
}

std::string agents_block(const std::vector<agents::Agent>& list) {
  std::vector<std::string> lines;
  for (const auto& a : list)
    lines.push_back(fmt::format("- {} ({}): {}{}", a.name, a.state, cut(a.brief, 160),
                                a.last_line && !a.last_line->empty() ? "; latest: " + cut(*a.last_line, 160) : ""));
  return lines.empty() ? "(none)" : fmt::format("{}", fmt::join(lines, "\n"));
}

std::string last_segment(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The verdict cache is read, changed and written under one lock, so two
// verdicts stored together both stay.
std::mutex& verdicts_lock() {
  static std::mutex m;
  return m;
}

std::map<std::string, LoopVerdict> read_verdict_cache(const storage::Storage& db) {
  std::map<std::string, LoopVerdict> out;
  auto text = db.get_string_setting("dream_verdicts").value_or("{}");
  auto v = jsonx::parse_strict(text);
  if (!v || !v->is_object()) return out;
  for (const auto& [id, item] : v->items()) {
    auto lv = LoopVerdict::read_record(item);
    if (!lv) return {};
    out[id] = *lv;
  }
  return out;
}

}  // namespace

Result<LoopVerdict> LoopVerdict::read_record(const json& v) {
  if (!v.is_object()) return fail("invalid type: expected struct LoopVerdict");
  LoopVerdict out;
  auto can = v.find("can");
  auto handled = v.find("handled");
  if (can == v.end()) return fail("missing field `can`");
  if (handled == v.end()) return fail("missing field `handled`");
  if (!can->is_boolean() || !handled->is_boolean()) return fail("invalid type: expected a boolean");
  out.can = can->get<bool>();
  out.handled = handled->get<bool>();
  out.kind = TRY(optional_text(v, "kind"));
  out.what = TRY(optional_text(v, "what"));
  out.why = TRY(optional_text(v, "why"));
  return out;
}

ordered_json to_json(const LoopVerdict& v) {
  ordered_json o;
  o["can"] = v.can;
  o["kind"] = jsonx::or_null(v.kind);
  o["what"] = jsonx::or_null(v.what);
  o["why"] = jsonx::or_null(v.why);
  o["handled"] = v.handled;
  return o;
}

const std::string& judge_prompt() {
  static const std::string prompt = fmt::format(
      "{}",
      fmt::join(
          std::vector<std::string>{
              "You decide which of a person's open loops (things they owe someone) their assistant Nimbo can finish "
              "by itself tonight, with an agent, leaving the result for their approval. Nimbo never sends, posts, "
              "pushes, merges or pays; it makes the thing (a deck, a doc, a drafted reply, a code change on a "
              "branch, a research report) and the person approves it.",
              "For EACH loop answer one verdict:",
              "- \"do\": Nimbo can make the whole result now from what it has. Only these kinds, and only when "
              "ALLOWED lists them: code (a change in one of the CODING FOLDERS), docs (a document or slides), reply "
              "(a drafted reply to a person), research (a short report with sources), video (a video or reel cut in "
              "Instagram's Edits app from the clips in THE CLIPS FOLDER: only when BOTH are true. ONE: the loop "
              "itself asks for footage to be edited or cut into a video. A loop about making, recording, planning, "
              "scripting or posting a video is the person's own work, not an ask to edit, however many clips wait. "
              "TWO: the folder holds clips for THIS loop's topic, already there or newly added: the loop or their "
              "chats name the folder or the clips, or a folder's name is plainly about the topic. Clips are never "
              "for a loop only because they are the newest or not cut yet. When the loop asks for an edit and "
              "nothing shows which clips are for it, answer needs_say and ask in why whether a folder, by its name, "
              "holds the footage. Clips Nimbo cut before for ANOTHER loop may be used again; only a loop Nimbo "
              "already cut a video for is not cut twice. The instruction names the folder to cut from, says the "
              "topic and the story from what the person has said and written about it, the platforms it is for "
              "(from the loop, else where they post; when neither says, the instruction tells the agent to ask "
              "which platforms before it cuts, and that is never a reason for needs_say), and copies the HOW THEY "
              "MAKE VIDEOS lines that apply, platform by platform; one cut per platform; frames shown before any "
              "export). Write instruction: the whole job for the agent in plain words, with every name, date and "
              "detail from the loop, what to make and where, and that it must leave the result for approval. For "
              "code name the folder.",
              "- \"chat\": the person is already doing this in one of THEIR CHATS WITH NIMBO (give its chat id).",
              "- \"agent\": one of THEIR AGENTS already has this job (name it in agent).",
              "- \"depends\": it needs another of these loops done first (give that loop's id in depends_on).",
              "- \"doing\": the person is already working on this themselves: the loop says THE PERSON HAS BEEN "
              "WORKING ON IT recently, or for code, the files changed and not committed in a CODING FOLDER, or its "
              "last commits, are plainly about THIS loop's change (judge by what the file names and commit "
              "messages are about). A coding job starts from the last commit and cannot see uncommitted work, so "
              "never redo work that is in hand; say what you saw in why (\"You've been changing the agent header "
              "in nimbo-line yourself, so I left it.\"). Uncommitted work on OTHER things in the same folder is not "
              "a reason to leave a loop: the job works on its own branch from the last commit and ends as a pull "
              "request the person reviews and merges themselves, so their unfinished work is never touched or "
              "mixed in (owner 2026-11-02: the Inbox loop was left alone over unrelated check-in files).",
              "- \"needs_say\": only the person can decide something first; say what in why. That includes a loop "
              "that could mean more than one place or thing (which screen, which window, which list, which "
              "document) when nothing in the loop or their chats settles it: put the one short question in why, "
              "naming the likely options (owner 2026-11-02: \"Inbox\" meant the menu-bar inbox, and a job changed "
              "the Loops page instead). Never guess which.",
              "- \"skip\": none of the kinds fit, or it is a meeting, a payment, a call, or something to do in "
              "person.",
              "For \"do\", agent is the name of one of THEIR AGENTS whose job already fits this kind of work, else "
              "null (Nimbo makes one).",
              "why: one short sentence in Nimbo's voice, to the person (\"You started this in your chat with me at "
              "9:40 PM, so I didn't do it twice.\"). No ids or em dashes in why.",
              "Answer JSON only: "
              "{\"loops\":[{\"id\":\"\u2026\",\"verdict\":\"do|chat|agent|doing|depends|needs_say|skip\",\"kind\":"
              "\"code|docs|reply|research|video|null\",\"instruction\":\"\u2026\",\"what\":\"one line: what Nimbo "
              "will make\",\"agent\":null,\"folder\":null,\"chat_id\":null,\"depends_on\":null,\"why\":\"\u2026\"}]}",
          },
          "\n"));
  return prompt;
}

std::vector<Verdict> parse_verdicts(std::string_view reply) {
  try {
    return read_verdicts(jsonx::unfenced(reply)).value_or(std::vector<Verdict>{});
  } catch (const json::exception&) {
    return {};
  }
}

std::string clips_line(const storage::Storage& db) {
  const auto clips = edits::clip_files_in();
  const std::string dir = edits::clips_dir().string();
  if (clips.empty()) return fmt::format("empty ({}): no video can be cut until clips are dropped there", dir);
  const int64_t used = marker(db, "dream_clips_used");
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, int64_t>>>> groups;
  for (const auto& clip : clips) {
    auto slash = clip.first.rfind('/');
    std::string folder = slash == std::string::npos ? "" : clip.first.substr(0, slash);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == folder; });
    if (it == groups.end()) {
      groups.push_back({folder, {}});
      it = groups.end() - 1;
    }
    it->second.push_back(clip);
  }
  std::vector<std::string> lines;
  for (const auto& [folder, list] : groups) {
    int64_t newest = INT64_MIN;
    for (const auto& c : list) newest = std::max(newest, c.second);
    std::vector<std::string> names;
    for (size_t i = 0; i < list.size() && i < 6; ++i) names.push_back(last_segment(list[i].first));
    std::string cut_state = used < 1 || used < newest
                                ? ", not cut by Nimbo yet"
                                : ", Nimbo cut a video from them on " + storage::day_label(used);
    lines.push_back(fmt::format("{}{} clip(s), newest {}{}: {}{}",
                                folder.empty() ? "" : "folder \"" + folder + "\": ", list.size(),
                                storage::day_label(newest), cut_state, fmt::join(names, ", "),
                                list.size() >= 7 ? ", \u2026" : ""));
  }
  return fmt::format("{} clip(s) in {}: {}", clips.size(), dir, fmt::join(lines, "; "));
}

std::string record(const storage::Storage& db, const std::vector<storage::Task>& loops,
                   const std::vector<agents::Agent>& agents, const Kinds& kinds, int64_t now) {
  std::vector<storage::TaskProgress> work;
  for (auto& p : storage::list_task_progress(db, storage::ProgressFilter::OpenOrSnoozed))
    if (now - p.last_seen < kThreeDaysMs) work.push_back(std::move(p));
  std::vector<std::string> lines;
  for (const auto& t : loops) lines.push_back(loop_line(t, work));
  return fmt::format(
      "ALLOWED: {}\nCODING FOLDERS: {}\n\nTHE CLIPS FOLDER: {}\n\nHOW THEY MAKE VIDEOS (from memory; copy what "
      "applies into a video instruction):\n{}\n\nOPEN LOOPS:\n{}\n\nTHEIR CHATS WITH NIMBO (last 3 days):\n{}\n\nTHEIR "
      "AGENTS:\n{}",
      allowed_block(kinds), folders_block(db), clips_line(db), videos_block(db), fmt::join(lines, "\n"),
      chats_block(db, now), agents_block(agents));
}

bool is_video_loop(const storage::Task& loop) {
  const std::string lower = text::to_lower(loop.description);
  for (const char* word : {"video", "reel", "short", "clip", "youtube", "tiktok"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool may_do(const Verdict& v, const Kinds& k, bool video_only) {
  if (v.verdict != "do" || !v.kind) return false;
  const std::string& kind = *v.kind;
  bool on = kind == "code"       ? k.code
            : kind == "docs"     ? k.docs
            : kind == "reply"    ? k.replies
            : kind == "research" ? k.research
            : kind == "video"    ? k.video
                                 : false;
  return on && (!video_only || kind == "video");
}

namespace detail {
Result<std::string> ask_judge(std::string_view input) {
  return openai::generate_json(judge_prompt(), input, "dream_judge");
}
Result<std::string> ask_precheck(std::string_view system, std::string_view user) {
  return openai::generate_json(system, user, "dream_judge");
}
}  // namespace detail

Verdict verdict_for(const std::vector<Verdict>& verdicts, const std::string& id) {
  for (const auto& v : verdicts)
    if (v.id == id) return v;
  return {};
}

Result<LoopVerdict> loop_verdict(const storage::Storage& db, const std::string& task_id) {
  const bool was_handled = handled(db).contains(task_id);
  {
    auto cache = read_verdict_cache(db);
    if (auto it = cache.find(task_id); it != cache.end()) {
      LoopVerdict v = it->second;
      v.handled = was_handled;
      return v;
    }
  }
  auto loop = storage::get_task(db, task_id);
  if (!loop) return fail("That loop isn't here any more.");
  const DreamSettings settings = load_settings(db);
  const Kinds kinds = settings.enabled ? settings.kinds : Kinds::all();
  const std::string input = record(db, {*loop}, {}, kinds, vclock::get().now_ms());
  const std::string reply = TRY(detail::ask_judge(input));
  Verdict v = verdict_for(parse_verdicts(reply), task_id);
  bool in_hand = false;
  if (v.verdict == "do" && v.kind == std::optional<std::string>("code")) {
    Precheck pre = TRY(precheck_code(db, *loop, v));
    if (pre.leave) {
      in_hand = true;
      v.why = pre.leave;
    }
  }
  LoopVerdict out{v.verdict == "do" && !in_hand, v.kind, v.what, v.why, was_handled};
  std::lock_guard lock(verdicts_lock());
  auto cache = read_verdict_cache(db);
  if (cache.size() > kVerdictCacheMax) cache.clear();
  cache[task_id] = out;
  ordered_json o = ordered_json::object();
  for (const auto& [id, lv] : cache) o[id] = to_json(lv);
  db.set_string_setting("dream_verdicts", jsonx::dump_checked(o).value_or(""));
  return out;
}

}  // namespace dream
