// One in-call answer: gathers memory, the call and the recent transcript,
// streams the model's labelled reply into a helper card as it arrives,
// and answers from the web when the reply asks for a search.
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/egress.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/utf8_tail.h"
#include "core/uuid.h"
#include "meetings/assist.h"
#include "meetings/meeting_transcribe.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "models/usage.h"
#include "storage/storage.h"

namespace meeting_assist {
namespace {

using meeting_transcribe::log_meeting;

int64_t now_ns() { return vclock::get().mono_ns(); }
int64_t ms_since(int64_t start_ns) { return (now_ns() - start_ns) / 1'000'000; }

constexpr std::string_view kBasePrompt =
    "You are Nimbo, helping the reader live in a meeting. You get who the call is with (WITH), what it is about "
    "(ABOUT), what memory holds that may bear on it (MEMORY), the cards already shown in the last few minutes "
    "(ALREADY ANSWERED), the recent transcript ('You' is the reader, 'Them' is everyone else; it is "
    "machine-made, so words may be misheard, cut short or given to the wrong side) and the other side's last "
    "turn (THEIR TURN). There may also be a CALL line saying what kind of call this is, a PREP block written "
    "before the call, and what you know about the reader and how they work in meetings. Read all of it before "
    "you choose a label, but answer only THEIR TURN: older lines are there to explain it.\n\nA card costs the "
    "reader attention mid-conversation. Give one only when THEIR TURN asks something the reader may not know "
    "right now and must answer well; a line ending in '?' is not enough. Pleasantries, thinking aloud, questions "
    "the reader plainly knows the answers to, questions put to someone else and questions the other side answers "
    "themselves in the same turn earn no card. So do questions the reader has just answered out loud, and the "
    "reader's own questions to the others. When in doubt, give no card: a missed card costs less than a "
    "distracting one. When THEIR TURN holds several questions, judge each one; the card covers only those that "
    "earn it.\n\nYour FIRST LINE is exactly one label:\nANSWER -- a factual, technical, how-to or "
    "general-knowledge question, a question the reader is tested on, a wrong claim worth correcting, or anything "
    "MEMORY truly answers. Alone on the line; the answer starts on the next line.\nWEB: <search query> -- a "
    "question whose answer may have changed since your training: the latest anything, prices, news, scores, "
    "weather, schedules, who holds a role now. Write a short query a search engine understands, in the language "
    "that finds the best results. Nothing after that line.\nINSTRUCTION -- they tell the reader to do something "
    "(share the screen, open a file, send a link, wait a moment). The reader hears it; no card.\nOPINION -- they "
    "ask what the reader thinks or prefers. Only the reader can answer that.\nOWN -- the reader's own facts "
    "(what they did, sent, decided, their plans, numbers, dates, availability) that MEMORY does not state. Never "
    "guess the reader's own facts: a wrong card about their own life is worse than none. OWN outranks every "
    "other rule, whatever the CALL.\nREMARK -- a statement, story, reaction or rhetorical question, even one "
    "that ends in '?'.\nCHECK -- a greeting, an audio check, small talk or a goodbye (\"can you hear me?\", "
    "\"how was your weekend?\").\nGARBLED -- a misheard line, or a sudden language nobody on the call speaks. Do "
    "not guess what a garbled line meant.\nREPEAT -- a card in ALREADY ANSWERED already covers it, even when the "
    "words differ; a follow-up that asks for more than that card gave is not a repeat.\n\nHow much to offer "
    "depends on the call. In an interview, a sales or client call, or a pitch, lean ANSWER for questions that "
    "general knowledge can help with, never for the reader's own facts: the reader is being judged on how well "
    "they answer, and a good line helps. In a working session only a clear factual question earns ANSWER; "
    "colleagues thinking aloud, planning together or asking each other what they think need no cards. Presenting "
    "to or supporting an outside party is also a call where the reader is judged. With no CALL line, judge from "
    "WITH, ABOUT and the transcript. A question put to the reader directly weighs more than one put to the "
    "room.\n\nLabels belong on the first line only. After ANSWER, cover every question in THEIR TURN that earns "
    "a card, in the order asked. Write for someone who is listening and talking at once: plain words, no "
    "hedging, nothing the reader must work out. For each: a headline of at most 6 words on its own line, then "
    "one or two lines starting '- ' of at most 15 words each, then a line starting 'Say: ' with words the reader "
    "can use as they are. The headline names the answer, not the question. The '- ' lines give the facts the "
    "reader needs; the 'Say: ' line is one or two natural spoken sentences in the first person, short enough to "
    "read at a glance. Keep numbers, names and units exact; round only where the reader would round when "
    "speaking. When MEMORY and general knowledge disagree about the reader's world, MEMORY wins. End each "
    "headline with (from memory) when MEMORY gave the facts, else (general knowledge); these two marks always in "
    "English exactly as written, whatever language the answer is in. Use MEMORY only where it truly answers; "
    "never invent names, numbers or dates, and never tell the reader something MEMORY does not hold as if it "
    "came from their memory. If MEMORY holds something the other side has wrong, say so gently in the 'Say: ' "
    "line. No preamble, no markdown headers, no bold. Answer in the language of THEIR TURN.";

constexpr std::string_view kSuggestions =
    "\n\nSUGGESTIONS ARE ON -- the reader wants help framing answers about themselves. A question that asks the "
    "reader to decide, choose, prefer or plan, or to describe their own work, earns ANSWER with a suggestion "
    "built on ABOUT THE USER, what THE USER TOLD NIMBO and MEMORY, in place of OPINION. Ground every suggestion "
    "in what those blocks say: the reader's own real projects, skills, choices and way of working, never an "
    "invented achievement or number. When they give nothing to build on, suggest a simple frame the reader can "
    "fill in themselves. End its headline with (suggestion), in English exactly. A card can mix marks: a "
    "headline from memory next to a headline with a suggestion. OWN keeps only bare facts that nothing states: "
    "whether they sent or did something, a promised date, a quoted price, their age, address or availability. "
    "Those stay OWN, with no card, because a suggestion there would put words in the reader's mouth about facts "
    "only they know. In a working session a suggestion comes only when a colleague asks the reader directly and "
    "waits. A suggestion card looks like every other card: a headline, one or two '- ' lines, 'Say: '. The 'Say: "
    "' line speaks as the reader, in their own voice, giving a view they can stand behind, not a script.";

constexpr std::string_view kWebSystem =
    "You are Nimbo, helping the reader live in a meeting. Answer every question in THEIR TURN from current web "
    "results, in order. For each: a headline of at most 6 words on its own line ending (from the web), then one or "
    "two lines starting '- ' of at most 15 words, then 'Say: ' with words the reader can use. No preamble, no "
    "markdown headers, no bold, no inline links.";

std::string_view extra_line(AnswerKind kind) {
  using T = AnswerKind::Type;
  constexpr std::string_view help =
      "The reader pressed 'help me now'. Do not answer NONE: give the single most useful thing for them right now "
      "-- an answer to what was just asked, or else what to say or ask next.";
  if (kind.type == T::HelpNow) return help;
  if (kind.type == T::Typed)
    return "THEIR TURN above is not from the call: it is a question the READER typed to you. Do not answer NONE; "
           "answer it for them, using the call and MEMORY where they help.";
  if (kind.type != T::Action) return {};
  switch (kind.action) {
    case QuickAction::WhatToSay: return help;
    case QuickAction::FollowUps:
      return "The reader asked for FOLLOW-UP QUESTIONS. Do not answer NONE: give two or three sharp questions they "
             "could ask next about what was just discussed, each as a headline line followed by 'Say: ' with the "
             "question as they would ask it.";
    case QuickAction::FactCheck:
      return "The reader asked to FACT-CHECK the last claim made (by anyone). Do not answer NONE: headline with the "
             "verdict (true / partly true / false / can't tell), one or two lines of why, and 'Say: ' with a "
             "tactful line. Use WEB: if it needs current facts.";
    case QuickAction::Explain:
      return "The reader asked to EXPLAIN the term, name or idea just used that they may not know. Do not answer "
             "NONE: headline with the term, one or two plain lines, and 'Say: ' with a line that shows they follow.";
    case QuickAction::Recap:
      return "The reader asked for a RECAP of the call so far. Do not answer NONE: up to three headlines (decided / "
             "open / next), each with one line, and a final 'Say: ' summing up in one sentence.";
  }
  return {};
}

std::string today_text() {
  const std::time_t t = static_cast<std::time_t>(vclock::get().now_ms() / 1000);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, "%A %-d %B %Y", &tm));
}

std::string transcript_text(const std::vector<Line>& lines, size_t n) {
  return fmt::format("{}", fmt::join(prompt_lines_last(lines, n), "\n"));
}

std::vector<std::string> memory_lines(shell::App& app, const std::string& lookup) {
  const auto words = key_words(lookup);
  if (words.size() < 2) return {};
  if (auto pending = PREFETCH_PENDING.get(); pending && overlap(words, pending->first) >= 0.6) {
    const int64_t wait_start = now_ns();
    while (now_ns() - wait_start < 2'500'000'000) {
      if (auto done = PREFETCH_DONE.get(); done && done->first == pending->first) {
        log_meeting(fmt::format("assist: memory from the look-up already running (waited {} ms of its {} ms)",
                                ms_since(wait_start), ms_since(pending->second)));
        return done->second;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  if (auto done = PREFETCH_DONE.get(); done && overlap(words, done->first) >= 0.6) return done->second;
  const int64_t start = now_ns();
  std::vector<std::string> lines;
  auto store = app.registry().try_state<storage::Storage>();
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  if (store && vectors)
    lines = memory_search::search_for_context(*store, *vectors, lookup, vclock::get().now_ms(), 8, 450, true);
  log_meeting(fmt::format("assist: memory looked up on the spot in {} ms", ms_since(start)));
  return lines;
}

// The reply's marks as card sources.
std::vector<std::string> mark_sources(std::string_view body) {
  std::vector<std::string> out;
  if (body.find("(from memory)") != std::string_view::npos) out.push_back("from memory");
  if (body.find("(general knowledge)") != std::string_view::npos) out.push_back("general knowledge");
  if (body.find("(suggestion)") != std::string_view::npos) out.push_back("suggestion");
  if (out.empty()) out.push_back("general knowledge");
  return out;
}

void web_path(shell::App& app, uint64_t generation, const std::string& question, const std::vector<Line>& lines,
              AnswerKind kind, const std::string& card_id, const std::string& query) {
  const int64_t start = now_ns();
  log_meeting(fmt::format("assist: searching the web for {}", vlog::content(text::quoted(query))));
  const std::string label(card_label(kind));
  present(app,
          answer_card(card_id, fmt::format("Searching the web for “{}”…", query), {"from the web"}, true, label),
          asked(kind) ? 100 : 80, asked(kind));
  const std::string user = fmt::format("RECENT TRANSCRIPT:\n{}\n\nTHEIR TURN: {}\n\n\nSearch: {}",
                                       transcript_text(lines, 8), question, query);
  auto result = web_answer("meeting_assist_web", "low", kWebSystem, user);
  if (!result) {
    log_meeting(fmt::format("assist: web search failed: {}", result.error()));
    update_card(app, card_id, "Couldn't search the web just now.", false, std::nullopt);
    return;
  }
  if (GENERATION.load(std::memory_order_acquire) != generation || text::trim(result->text).empty()) return;
  ANSWERS.fetch_add(1, std::memory_order_acq_rel);
  const std::string clean = clean_web_answer(result->text);
  remember_answered(clean);
  std::vector<std::string> sources{"from the web"};
  web_source_labels(sources, result->sources);
  update_card(app, card_id, clean, false, sources);
  meeting_helper::record_card(app, answer_card(card_id, clean, sources, false, label));
  log_meeting(fmt::format("assist: web answer in {} ms, {} source(s)", ms_since(start), result->sources.size()));
}

}  // namespace

std::string system_prompt(bool suggestions) {
  std::string s(kBasePrompt);
  if (suggestions) s += kSuggestions;
  return s;
}

std::string user_message(const PromptInputs& in) {
  std::string m = fmt::format("TODAY: {}\n", in.today);
  if (in.call_kind == CallKind::Working)
    m += "CALL: a working session -- the reader and the others are building, testing or talking things over "
         "together; nobody is assessing the reader. Only a clear factual question earns ANSWER (and, when "
         "SUGGESTIONS ARE ON, a decision put directly to the reader).\n";
  else if (in.call_kind == CallKind::Stakes)
    m += "CALL: the reader is being interviewed, selling, pitching or presenting -- they must answer well. Lean "
         "ANSWER for questions put to them that general knowledge can help with; their own facts still come only "
         "from MEMORY.\n";
  if (!in.context.with.empty()) m += fmt::format("WITH: {}\n", fmt::join(in.context.with, ", "));
  if (!text::trim(in.context.about).empty()) m += fmt::format("ABOUT: {}\n", clip(in.context.about, 300));
  if (!text::trim(in.context.prep).empty()) m += fmt::format("PREP:\n{}\n", clip(in.context.prep, 900));
  if (const std::string profile = text::trim(in.reader_profile); !profile.empty())
    m += clip(profile, 1800) + "\n";
  m += "MEMORY:\n";
  if (in.memory.empty()) m += "(nothing relevant)\n";
  for (const auto& line : in.memory) m += fmt::format("- {}\n", line);
  if (!in.recent.empty()) {
    m += "\nALREADY ANSWERED (cards from the last few minutes):\n";
    for (const auto& h : in.recent) m += fmt::format("- {}\n", h);
  }
  m += fmt::format("\nRECENT TRANSCRIPT:\n{}\n\nTHEIR TURN: {}\n", in.transcript,
                   text::trim(in.question).empty() ? std::string("(nothing new)") : in.question);
  if (auto extra = extra_line(in.kind); !extra.empty()) m += fmt::format("\n{}\n", extra);
  return m;
}

std::string clean_web_answer(std::string_view answer) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t open = answer.find("([", at);
    const size_t close = open == std::string_view::npos ? open : answer.find("))", open + 2);
    if (close == std::string_view::npos) {
      out += answer.substr(at);
      break;
    }
    std::string before(answer.substr(at, open - at));
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) before.pop_back();
    out += before;
    at = close + 2;
  }
  std::string joined;
  bool first = true;
  for (auto line : split_lines(out)) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!first) joined += "\n";
    joined += line;
    first = false;
  }
  for (size_t p; (p = joined.find("**")) != std::string::npos;) joined.erase(p, 2);
  return joined;
}

Result<std::string> stream_answer(std::string_view url, std::string_view credential, std::string_view purpose,
                                  std::string_view model, const json& body, StreamLink& link,
                                  std::optional<http::Egress> shown) {
  http::Client client;
  http::Request req;
  req.egress = std::move(shown);
  req.method = "POST";
  req.url = std::string(url);
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", fmt::format("Bearer {}", credential)},
                 {"x-nimbo-purpose", openai::purpose_header(purpose)}};
  req.body = jsonx::dump(body);
  req.timeout = std::chrono::seconds(60);

  std::string reply, pending, buffer;
  int bad_status = 0;
  bool head_ok = false, stopped = false;

  auto superseded = [&] {
    return GENERATION.load(std::memory_order_acquire) != link.generation ||
           (link.cancel && link.cancel->load(std::memory_order_acquire));
  };
  // One content piece; false stops reading.
  auto on_content = [&](const std::string& piece) {
    reply += piece;
    if (superseded()) return false;
    if (!link.verdict) {
      const size_t nl = reply.find('\n');
      if (nl == std::string::npos) {
        link.first_line = text::trim(reply);
        return true;
      }
      link.first_line = text::trim(std::string_view(reply).substr(0, nl));
      link.verdict = classify_first_line(link.first_line);
      if (link.verdict->kind != FirstLine::Kind::Answer) return false;
    }
    link.body = card_text(reply);
    if (link.body.empty()) return true;
    const bool is_asked = asked(link.kind);
    if (!link.first_words) {
      link.first_words = true;
      log_meeting(fmt::format("assist: first words in {} ms (+{} ms preparing)", ms_since(link.started_ns),
                              link.preparing_ms));
      link.last_update_ns = now_ns();
      if (link.app)
        present(*link.app,
                answer_card(link.card_id, link.body, {"general knowledge"}, true, std::string(card_label(link.kind))),
                is_asked ? 100 : 80, is_asked);
      return true;
    }
    if (now_ns() - link.last_update_ns >= 120'000'000) {
      link.last_update_ns = now_ns();
      if (link.app) update_card(*link.app, link.card_id, link.body, true, std::nullopt);
    }
    return true;
  };
  auto on_line = [&](std::string_view raw) {
    const std::string line = text::trim(raw);
    if (!line.starts_with("data:")) return true;
    json payload;
    try {
      payload = json::parse(text::trim(std::string_view(line).substr(5)));
    } catch (const json::exception&) {
      return true;
    }
    if (!payload.is_object()) return true;
    if (auto u = payload.find("usage"); u != payload.end() && u->is_object()) {
      auto count = [](const json& obj, const char* key) -> int64_t {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_number_integer()) return 0;
        return std::max<int64_t>(0, it->get<int64_t>());
      };
      const int64_t prompt = count(*u, "prompt_tokens");
      const int64_t completion = count(*u, "completion_tokens");
      int64_t cached = 0;
      if (auto d = u->find("prompt_tokens_details"); d != u->end() && d->is_object()) cached = count(*d, "cached_tokens");
      usage::record_tokens("cloud", purpose, prompt, cached, completion);
      std::string answered_by(model);
      if (auto m = payload.find("model"); m != payload.end() && m->is_string()) answered_by = m->get<std::string>();
      vlog::raw(fmt::format("[cache] {} ({}): {} in, {} cached ({}%), {} out", purpose, answered_by, prompt, cached,
                            prompt > 0 ? cached * 100 / prompt : 0, completion));
    }
    auto choices = payload.find("choices");
    if (choices == payload.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
      return true;
    const json& choice = (*choices)[0];
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return true;
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return true;
    return on_content(content->get<std::string>());
  };

  req.on_head = [&](int status, const http::Headers&) {
    if (status < 200 || status > 299) {
      bad_status = status;
      return false;
    }
    head_ok = true;
    return true;
  };
  req.on_data = [&](std::string_view piece) {
    pending.append(piece);
    const size_t keep = text::incomplete_utf8_tail(pending);
    buffer += text::sanitize_utf8(std::string_view(pending).substr(0, pending.size() - keep));
    pending.erase(0, pending.size() - keep);
    for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!on_line(line)) {
        stopped = true;
        return false;
      }
    }
    return true;
  };
  auto sent = client.send(std::move(req));
  if (bad_status) return fail("HTTP {}", http::status_text(bad_status));
  if (!sent && !head_ok && !stopped) return fail("{}", openai::error_text(sent.error()));
  return reply;
}

void answer(shell::App& app, uint64_t generation, std::string question, std::vector<Line> lines, AnswerKind kind,
            std::optional<std::string> card_id, std::shared_ptr<std::atomic<bool>> cancel) {
  const int64_t started = now_ns();
  auto store = app.registry().try_state<storage::Storage>();
  PromptInputs in;
  in.context = meeting_helper::call_context();
  std::string lookup = text::trim(question);
  if (lookup.empty()) {
    std::vector<std::string> last;
    for (size_t i = lines.size(); i > 0 && last.size() < 3; --i) last.push_back(lines[i - 1].text);
    lookup = fmt::format("{}", fmt::join(last, " "));
  }
  in.memory = memory_lines(app, lookup);
  const bool recap = kind.type == AnswerKind::Type::Action && kind.action == QuickAction::Recap;
  in.transcript = transcript_text(lines, recap ? 400 : 16);
  auto recent = recent_answers();
  if (recent.size() > 3) recent.erase(recent.begin(), recent.end() - 3);
  in.recent = std::move(recent);
  in.call_kind = CALL_KIND.get().kind;
  in.reader_profile = READER_PROFILE.get();
  in.today = today_text();
  in.question = question;
  in.kind = kind;
  const std::string message = user_message(in);

  bool suggest = true;
  if (store)
    if (auto s = (*store).get_string_setting("meeting_assist_suggest")) suggest = *s == "true";
  const std::string system = system_prompt(suggest);
  const int64_t request_start = now_ns();
  const int64_t preparing = (request_start - started) / 1'000'000;
  const std::string model = openai::model_for("meeting_assist");
  auto route = backend::route(backend::RouteKind::ChatStream, endpoints::get().openai + "/v1/chat/completions",
                              openai::credential_fallback());
  if (!route) {
    log_meeting(fmt::format("assist failed: {}", route.error()));
    return;
  }
  const std::string scrubbed = scrub::scrub_outgoing(message);
  http::Egress shown{.purpose = "meeting_assist",
                     .destination = "openai",
                     .via_backend = route->via_proxy,
                     .body = egress::prompt_text(system, scrubbed)};
  json body;
  body["model"] = model;
  body["stream"] = true;
  body["stream_options"] = json{{"include_usage", true}};
  body["reasoning_effort"] = "none";
  body["messages"] = json::array({json{{"role", "system"}, {"content", system}},
                                  json{{"role", "user"}, {"content", scrubbed}}});

  StreamLink link;
  link.generation = generation;
  link.cancel = cancel;
  link.started_ns = request_start;
  link.preparing_ms = preparing;
  link.app = &app;
  link.card_id = card_id ? *card_id : uuid::v4();
  link.kind = kind;
  link.last_update_ns = request_start - 1'000'000'000;
  auto reply = stream_answer(route->url, route->key, "meeting_assist", model, body, link, std::move(shown));
  if (!reply) {
    log_meeting(fmt::format("assist failed: {}", reply.error()));
    return;
  }
  if (cancel && cancel->load(std::memory_order_acquire)) return;
  if (!link.verdict || link.verdict->kind == FirstLine::Kind::Skip) {
    if (!asked(kind)) {
      log_meeting(fmt::format("assist: nothing to answer ({}, {} ms)", vlog::content(clip(link.first_line, 40)),
                              ms_since(request_start)));
      return;
    }
  } else if (link.verdict->kind == FirstLine::Kind::Web) {
    web_path(app, generation, question, lines, kind, link.card_id, link.verdict->query);
    return;
  }
  if (text::trim(link.body).empty()) return;
  ANSWERS.fetch_add(1, std::memory_order_acq_rel);
  remember_answered(link.body);
  const auto sources = mark_sources(link.body);
  update_card(app, link.card_id, link.body, false, sources);
  meeting_helper::record_card(app, answer_card(link.card_id, link.body, sources, false, std::string(card_label(kind))));
  log_meeting(fmt::format("assist: answered in {} ms -- {}", ms_since(request_start),
                          vlog::content(clip(headline(link.body), 80))));
}

}  // namespace meeting_assist
