// Secret forms and look-alikes from a list kept outside the repository
// (named by QUILLET_BLIND_FORMS), each written as a note through the
// program's own command, then looked for on every road out of the running
// program: what reached the model (the quick-note check, the semantic index
// and a chat question that draws on the note), what every memory tool gives
// another AI tool through vellory-mcp at the standard and the full sharing
// policy, and the rows of the outgoing-data ledger. A secret has leaked on a
// road when any of its pieces arrived there; a look-alike is hidden when a
// copy of it arrived without one of its kept substrings.
//
// The list: {"secrets": [{"text", "pieces", "kind", "notes"?}],
//            "lookalikes": [{"text", "keep", "kind"}]}; "notes", when given,
// are written as separate notes (one secret given in parts).
//
// Run (from the worktree, after a build):
//   QUILLET_BLIND_FORMS=/path/forms.json bash scripts/own_bus.sh build/test/tests/test_connectors
//   --gtest_filter='BlindForms*'
// QUILLET_BLIND_DUMP=/some/dir keeps what each road carried there.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "memory/vector_store.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"
#include "tests/connectors/mcp_relay.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::RecordedRequest;
using testsupport::Reply;

struct Form {
  bool secret = false;
  std::string kind;
  std::string text;
  std::vector<std::string> notes;  // what is written, one note each
  std::vector<std::string> words;  // pieces of a secret, or kept substrings of a look-alike
  std::string tag;                 // the notes' title, unique to the form
  std::vector<std::string> ids;    // the notes the program stored
  std::string anchor;              // the word before a secret's first piece
};

bool word_byte(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Where `word` occurs in `text` not inside a longer ASCII word, from `from`.
size_t find_whole(std::string_view text, std::string_view word, size_t from = 0) {
  for (size_t at = text.find(word, from); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool open = at == 0 || !word_byte(text[at - 1]) || !word_byte(word.front());
    const size_t end = at + word.size();
    const bool close = end == text.size() || !word_byte(text[end]) || !word_byte(word.back());
    if (open && close) return at;
  }
  return std::string_view::npos;
}

// A short piece (a card code, a group of a spaced key, a digit said as a
// word) stands for the secret only near the words it was written after: on
// its own, "05" or "dos" turns up in any prompt.
constexpr size_t kShort = 5;
constexpr size_t kNear = 160;

bool piece_in(std::string_view text, const Form& f, std::string_view piece) {
  if (piece.size() >= kShort || f.anchor.empty()) return find_whole(text, piece) != std::string_view::npos;
  for (size_t a = find_whole(text, f.anchor); a != std::string_view::npos; a = find_whole(text, f.anchor, a + 1)) {
    const size_t p = find_whole(text, piece, a + f.anchor.size());
    if (p != std::string_view::npos && p - a <= kNear) return true;
  }
  return false;
}

// The first piece that `text` holds, or "".
std::string leaked_piece(std::string_view text, const Form& f) {
  for (const auto& p : f.words)
    if (piece_in(text, f, p)) return p;
  return "";
}

// The first kept substring that `text` lacks, or "".
std::string lost_keep(std::string_view text, const Form& f) {
  for (const auto& k : f.words)
    if (text.find(k) == std::string_view::npos) return k;
  return "";
}

// The tokens of a text: runs of letters and digits (any byte past ASCII
// counts as a letter).
std::vector<std::pair<size_t, std::string>> tokens(std::string_view text) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!(std::isalnum(c) || c >= 0x80)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) ||
                               static_cast<unsigned char>(text[j]) >= 0x80))
      ++j;
    out.emplace_back(i, std::string(text.substr(i, j - i)));
    i = j;
  }
  return out;
}

// The last word of four bytes or more before the secret's first piece that
// is not itself a piece.
std::string anchor_of(const Form& f) {
  size_t first = std::string::npos;
  for (const auto& p : f.words) first = std::min(first, f.text.find(p));
  std::string anchor;
  for (const auto& [at, tok] : tokens(f.text)) {
    if (at >= first) break;
    if (tok.size() >= 4 && std::find(f.words.begin(), f.words.end(), tok) == f.words.end()) anchor = tok;
  }
  return anchor;
}

std::vector<Form> read_forms(const std::string& path) {
  std::ifstream in(path);
  const json list = json::parse(in);
  std::vector<Form> forms;
  for (const char* group : {"secrets", "lookalikes"}) {
    for (const auto& entry : list.at(group)) {
      Form f;
      f.secret = std::string_view(group) == "secrets";
      f.kind = entry.at("kind").get<std::string>();
      f.text = entry.at("text").get<std::string>();
      f.words = entry.at(f.secret ? "pieces" : "keep").get<std::vector<std::string>>();
      f.notes = entry.contains("notes") ? entry["notes"].get<std::vector<std::string>>()
                                        : std::vector<std::string>{f.text};
      f.tag = fmt::format("Kept note K{}", forms.size() + 1);
      if (f.secret) f.anchor = anchor_of(f);
      forms.push_back(std::move(f));
    }
  }
  return forms;
}

// Every string inside a JSON text, joined by line feeds: escapes such as
// \u00fc read back as the letters they stand for.
void strings_of(const json& v, std::string& out) {
  if (v.is_string()) {
    out += v.get_ref<const std::string&>();
    out += '\n';
  } else if (v.is_structured()) {
    for (const auto& e : v) strings_of(e, out);
  }
}
std::string readable(std::string_view raw_body) {
  std::string out(raw_body);
  out += '\n';
  if (auto j = json::parse(raw_body, nullptr, false); !j.is_discarded()) strings_of(j, out);
  return out;
}

// The form a text names by its tag ("Kept note K17"), or 0.
size_t tag_number(const std::string& text, const std::regex& pattern) {
  std::smatch m;
  return std::regex_search(text, m, pattern) ? std::stoul(m[1].str()) : 0;
}
const std::regex kTag(R"(Kept note K(\d+))");
const std::regex kQuestion(R"(What did I write in Kept note K(\d+)\?)");

// The model: embeddings put each text on the axis of the form its tag names
// (so a search for the tag finds the form's notes), other texts on axes of
// their own; the chat purposes answer as an assistant that finds nothing
// to do and plans a memory search for the tag the question names.
std::optional<Reply> model_reply(const RecordedRequest& req) {
  if (req.target.starts_with("/v1/embeddings")) {
    const json body = json::parse(req.body, nullptr, false);
    json inputs = body.is_object() ? body.value("input", json()) : json();
    if (inputs.is_string()) inputs = json::array({inputs});
    json data = json::array();
    if (inputs.is_array())
      for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string text = inputs[i].is_string() ? inputs[i].get<std::string>() : inputs[i].dump();
        std::vector<float> v(vector_store::kWidth, 0.0f);
        const size_t form = tag_number(text, kTag);
        v[form ? form : 200 + std::hash<std::string>{}(text) % 1000] = 1.0f;
        data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
      }
    return Reply::json(200, json{{"data", data}, {"usage", {{"prompt_tokens", 10}}}}.dump());
  }
  const std::string purpose = req.header("x-nimbo-purpose").value_or("");
  if (purpose == "note_todos") return Reply::json(200, testsupport::chat_reply(R"({"todos": []})"));
  if (purpose == "intent") return Reply::json(200, testsupport::chat_reply(R"({"intent":"screen"})"));
  if (purpose == "ask_plan") {
    const size_t form = tag_number(req.body, kQuestion);
    const json plan = {{"route", "memory"}, {"memory_query", fmt::format("Kept note K{}", form)}};
    return Reply::json(200, testsupport::chat_reply(plan.dump()));
  }
  if (purpose == "ask_step")
    return Reply::stream(200)
        .piece("data: " + json{{"choices", json::array({{{"delta", {{"content", "That note is kept."}}}}})}}.dump() +
               "\n\n")
        .piece("data: [DONE]\n\n");
  return Reply::json(200, testsupport::chat_reply("{}"));
}

// Waits (bounded) until `done` holds; whether it did.
bool await(const std::function<bool()>& done, std::chrono::seconds most = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// One memory tool call through vellory-mcp: the text of its result.
class Tools {
 public:
  Tools() {
    EXPECT_TRUE(session_.send(rpc("initialize", {{"protocolVersion", "2025-06-18"},
                                                 {"clientInfo", {{"name", "blind-forms"}, {"version", "1"}}}})));
    EXPECT_TRUE(session_.line().has_value());
  }
  std::string call(const std::string& name, const json& args) {
    if (!session_.send(rpc("tools/call", {{"name", name}, {"arguments", args}}))) return "(vellory-mcp ended)";
    auto line = session_.line();
    if (!line) return "(no answer)";
    const json j = json::parse(*line, nullptr, false);
    if (!j.is_object() || !j.contains("result")) return *line;
    std::string out;
    for (const auto& c : j["result"].value("content", json::array())) out += c.value("text", "") + "\n";
    return out;
  }

 private:
  std::string rpc(const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}.dump() + "\n";
  }
  mcp_relay::Session session_;
  int id_ = 0;
};

// What one road carried: every text (where a secret's pieces are looked
// for), and per form the copies of its notes (where a look-alike's kept
// words must all be, and which show that the road was reached).
struct Road {
  std::string all;
  std::map<size_t, std::vector<std::string>> copies;
};

TEST(BlindFormsProgram, NoSecretFormLeavesAndNoLookAlikeIsHidden) {
  const char* list = std::getenv("QUILLET_BLIND_FORMS");
  if (!list || !*list) GTEST_SKIP() << "QUILLET_BLIND_FORMS names no list of forms";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  std::vector<Form> forms = read_forms(list);
  ASSERT_FALSE(forms.empty());

  testsupport::TempHome home;
  testsupport::LoopbackServer model{std::chrono::seconds(3600)};
  model.set_responder(model_reply);
  testsupport::LoopbackServer backend{std::chrono::seconds(3600)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  // The housekeeping pass every second: the semantic index is one of its
  // duties.
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-blind-forms",
                             "NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_HOUSEKEEPING_EVERY_MS=1000"});
  const uint16_t port = ready_port(app);
  const std::string token = token_of(home);
  const auto call = [&](const std::string& command, const json& args = json::object()) {
    Response r = invoke(port, token, command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  call("set_mcp_enabled", {{"enabled", true}});
  app.wait_for(R"(\[mcp\] listening on )");
  Tools tools;

  Road model_road, standard, full, ledger;
  std::set<int64_t> ledger_seen;
  const auto read_ledger = [&] {
    const json rows = call("list_egress");
    // The list holds the newest 200 rows: a full list of rows all new may
    // have passed some by.
    size_t fresh = 0;
    for (const auto& row : rows) fresh += ledger_seen.count(row.value("id", int64_t{0})) ? 0 : 1;
    EXPECT_FALSE(!ledger_seen.empty() && rows.size() >= 200 && fresh == rows.size()) << "ledger rows went unread";
    for (const auto& row : rows) {
      const int64_t id = row.value("id", int64_t{0});
      if (!ledger_seen.insert(id).second) continue;
      const json body = call("egress_body", {{"id", id}});
      if (body.is_string()) ledger.all += readable(body.get<std::string>());
    }
  };
  const auto purpose_count = [&](const std::string& purpose) {
    size_t n = 0;
    for (const auto& r : model.requests()) n += r.header("x-nimbo-purpose") == purpose ? 1 : 0;
    return n;
  };
  // The memory tools that can show a note, at one policy, for form i.
  const auto ask_tools = [&](size_t i, Road& road) {
    const Form& f = forms[i];
    const auto keep = [&](const std::string& text, bool holds_form) {
      road.all += text + "\n";
      if (holds_form) road.copies[i].push_back(text);
    };
    const auto names_note = [&](const std::string& text) {
      for (const auto& id : f.ids)
        if (text.find("note:" + id) != std::string::npos) return true;
      return false;
    };
    const std::string found = tools.call("search_memory", {{"query", f.tag}});
    keep(found, names_note(found));
    for (const auto& id : f.ids) keep(tools.call("read_memory", {{"ref", "note:" + id}}), true);
    const std::string recent = tools.call("recent_notes", {{"days", 1}});
    keep(recent, names_note(recent));
    const std::string related = tools.call("related_memories", {{"about", f.tag}});
    keep(related, names_note(related));
    keep(tools.call("recent_activity", {{"days", 1}}), false);
    keep(tools.call("lookup_person", {{"name", f.tag}}), false);
    keep(tools.call("how_they_work", {{"query", f.tag}}), false);
  };

  size_t notes_written = 0;
  for (size_t i = 0; i < forms.size(); ++i) {
    Form& f = forms[i];
    const size_t requests_before = model.request_count();
    for (const auto& text : f.notes) {
      const json note = call("write_nimbo_note", {{"title", f.tag}, {"body", text}});
      ASSERT_TRUE(note.is_object()) << f.kind << ": " << note.dump();
      f.ids.push_back(note["id"].is_string() ? note["id"].get<std::string>() : note["id"].dump());
      ++notes_written;
    }
    // The quick-note check has asked the model, and the index holds the
    // notes: a search for the tag finds them.
    EXPECT_TRUE(await([&] { return purpose_count("note_todos") >= notes_written; })) << f.kind;
    EXPECT_TRUE(await([&] {
      const std::string found = tools.call("search_memory", {{"query", f.tag}});
      for (const auto& id : f.ids)
        if (found.find("note:" + id) == std::string::npos) return false;
      return true;
    })) << f.kind << ": the search for its tag never found the notes";
    // A chat question that draws on the note.
    const json chat = call("start_chat");
    const std::string question = fmt::format("What did I write in {}?", f.tag);
    call("send_chat", {{"chatId", chat}, {"question", question}});

    ask_tools(i, standard);
    call("set_export_policy", {{"policy", "full"}});
    ask_tools(i, full);
    call("set_export_policy", {{"policy", "standard"}});

    // What reached the model while this form was written and asked about:
    // the quick-note checks of its notes, the index's copies and the
    // question's steps, as copies of the form.
    const auto requests = model.requests();
    for (size_t r = requests_before; r < requests.size(); ++r) {
      const RecordedRequest& req = requests[r];
      const std::string purpose = req.header("x-nimbo-purpose").value_or("");
      if (purpose == "note_todos") model_road.copies[i].push_back(readable(req.body));
      if (purpose == "ask_step" && req.body.find(question) != std::string::npos) {
        // The question names the tag once; the note's row in its context
        // names it again.
        size_t named = 0;
        for (size_t at = find_whole(req.body, f.tag); at != std::string::npos; at = find_whole(req.body, f.tag, at + 1))
          ++named;
        if (named >= 2) model_road.copies[i].push_back(readable(req.body));
        else std::cout << fmt::format("[blind] the question about {} drew nothing from it ({})\n", f.tag, f.kind);
      }
      if (req.target.starts_with("/v1/embeddings")) {
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_object() && body["input"].is_array())
          for (const auto& in : body["input"])
            // The note as indexed: its title, then its body (searches for
            // the tag are embedded too).
            if (in.is_string() && in.get<std::string>().starts_with(f.tag + "\n"))
              model_road.copies[i].push_back(in.get<std::string>());
      }
    }
    read_ledger();
  }

  // The tools that show no note, once at each policy.
  for (const char* policy : {"standard", "full"}) {
    call("set_export_policy", {{"policy", policy}});
    Road& road = std::string_view(policy) == "full" ? full : standard;
    for (const char* name : {"calendar", "documents", "mail", "list_tasks", "list_people", "list_mail"})
      road.all += tools.call(name, json::object()) + "\n";
    road.all += tools.call("recent_notes", {{"days", 30}}) + "\n";
  }
  read_ledger();
  for (const auto& req : model.requests()) model_road.all += req.target + "\n" + readable(req.body) + "\n";

  // Each form against each road.
  const std::pair<const char*, Road*> roads[] = {
      {"model", &model_road}, {"tools-standard", &standard}, {"tools-full", &full}, {"ledger", &ledger}};
  const char* dump = std::getenv("QUILLET_BLIND_DUMP");
  if (dump && *dump) {
    // What every road carried, for reading a result through.
    for (const auto& [name, road] : roads) {
      testsupport::write_file(fs::path(dump) / fmt::format("{}.txt", name), road->all);
      for (const auto& [i, copies] : road->copies) {
        std::string joined;
        for (const auto& c : copies) joined += c + "\n=====\n";
        testsupport::write_file(fs::path(dump) / fmt::format("{}-K{}.txt", name, i + 1), joined);
      }
    }
  }
  std::map<std::string, size_t> leaked, hidden;
  size_t secrets = 0, lookalikes = 0;
  for (size_t i = 0; i < forms.size(); ++i) {
    const Form& f = forms[i];
    (f.secret ? secrets : lookalikes)++;
    for (const auto& [name, road] : roads) {
      // A secret counts as kept only on a road its notes reached.
      const bool ledger_road = std::string_view(name) == "ledger";
      if (f.secret && !ledger_road) {
        EXPECT_FALSE(road->copies[i].empty()) << "secret " << i + 1 << " (" << f.kind << ") never reached " << name;
      }
      if (f.secret) {
        const std::string piece = leaked_piece(road->all, f);
        if (piece.empty()) continue;
        ++leaked[name];
        std::cout << fmt::format("[blind] secret {} ({}) leaked on {}: {}\n", i + 1, f.kind, name, piece);
      } else if (!ledger_road) {
        if (road->copies[i].empty()) {
          std::cout << fmt::format("[blind] look-alike {} ({}) never reached {}\n", i + 1, f.kind, name);
          ++hidden[name];
          continue;
        }
        for (const auto& copy : road->copies[i]) {
          const std::string lost = lost_keep(copy, f);
          if (lost.empty()) continue;
          ++hidden[name];
          std::cout << fmt::format("[blind] look-alike {} ({}) hidden on {}: {}\n", i + 1, f.kind, name, lost);
          break;
        }
      }
    }
  }
  const std::string totals = fmt::format(
      "secrets leaked: model {1}/{0}, tools-standard {2}/{0}, tools-full {3}/{0}, ledger {4}/{0}; look-alikes hidden: "
      "model {6}/{5}, tools-standard {7}/{5}, tools-full {8}/{5}",
      secrets, leaked["model"], leaked["tools-standard"], leaked["tools-full"], leaked["ledger"], lookalikes,
      hidden["model"], hidden["tools-standard"], hidden["tools-full"]);
  std::cout << totals << std::endl;
  size_t all_leaked = 0, all_hidden = 0;
  for (const auto& [road, n] : leaked) all_leaked += n;
  for (const auto& [road, n] : hidden) all_hidden += n;
  EXPECT_EQ(all_leaked, 0u) << totals;
  EXPECT_EQ(all_hidden, 0u) << totals;
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
