// Start-up wiring of the calls that go up the service order.
#include "app/service_hooks.h"

#include "agents/coding.h"
#include "agents/task_help.h"
#include "app/overlay.h"
#include "app/panels.h"
#include "assistant/consent.h"
#include "assistant/memory_tools.h"
#include "capture/capture.h"
#include "capture/screen_look.h"
#include "commands/meeting_summary.h"
#include "jobs/dispatch.h"
#include "loops/checkin.h"
#include "loops/initiative.h"
#include "loops/tasks.h"
#include "loops/tasks_pass.h"
#include "look/look.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_brief.h"
#include "meetings/meeting_prep.h"
#include "meetings/prep_research.h"
#include "memory/person_card/person_card.h"
#include "memory/profile.h"
#include "relay/line_sync.h"
#include "voice/banner.h"
#include "voice/close_when_answered.h"
#include "voice/conversation_slot.h"
#include "voice/in_flight.h"
#include "voice/dictate.h"
#include "review/dream.h"
#include "voice/sticky_panel.h"
#include "writing/your_voice_samples.h"
#include "writing/your_voice.h"
#include "writing/your_voice_score.h"
#include "writing/your_voice_pieces.h"
#include "agents/coding.h"
#include "agents/coding_setup.h"
#include "agents/connector_tool.h"
#include "agents/agent_frames.h"
#include "agents/placeholders_line.h"
#include "agents/client.h"
#include "commands/config.h"
#include "assistant/gmail_search.h"
#include "assistant/mcp_tools.h"
#include "assistant/recall.h"
#include "commands/agent_browser.h"
#include "commands/ask_core.h"
#include "google/gmail.h"
#include "google/google_auth.h"
#include "loops/deliberation.h"
#include "memory/vector_store.h"
#include "models/features_access.h"
#include "relay/line.h"
#include "relay/line_frames.h"
#include "writing/edits_agents.h"
#include "writing/deck.h"
#include "connectors/supermemory.h"
#include "memory/vector_store.h"
#include "memory/semantic.h"
#include "core/clock.h"
#include "jobs/world.h"
#include "models/endpoints.h"
#include "writing/your_voice_learn.h"

namespace app_hooks {

namespace {

your_voice::WritingContext writing_context(const task_help::VoiceContext& c) {
  return your_voice::WritingContext::make(c.app, c.thread, false, c.long_form);
}

std::optional<int> as_int(const your_voice::Percent& p) { return p ? std::optional<int>(*p) : std::nullopt; }

// The writing voice as the help cards and pieces reach it.
task_help::VoiceHooks task_help_voice() {
  task_help::VoiceHooks h;
  h.style_block = [](const storage::Storage& store, const task_help::VoiceContext& c) {
    return your_voice::style_block(store, writing_context(c));
  };
  h.rank = [](const storage::Storage& store, const task_help::VoiceContext& c, const std::vector<std::string>& texts) {
    std::vector<task_help::RankedText> out;
    for (auto& r : your_voice::rank(store, writing_context(c), texts)) out.push_back({r.text, as_int(r.voice)});
    return out;
  };
  h.offer_takes = [](const storage::Storage& store, std::string_view purpose, const task_help::VoiceContext& c,
                     const std::vector<task_help::RankedText>& takes) {
    std::vector<your_voice::DraftEntry> drafts;
    for (const auto& t : takes)
      drafts.push_back({t.text, t.percent ? your_voice::Percent(static_cast<uint8_t>(*t.percent)) : std::nullopt});
    (void)your_voice::record_drafts(store, purpose, c.app, c.thread, drafts, std::nullopt);
  };
  h.rules_block = [](const storage::Storage& store, const task_help::VoiceContext& c,
                     const std::vector<std::optional<int>>& measures) {
    std::vector<your_voice::Percent> scores;
    for (const auto& m : measures)
      scores.push_back(m ? your_voice::Percent(static_cast<uint8_t>(*m)) : std::nullopt);
    return your_voice::voice_match(store, writing_context(c), scores);
  };
  h.general_style_note = [](const storage::Storage& store, std::string_view title, std::string_view text,
                            std::string_view kind, const task_help::VoiceContext& c) {
    const auto piece = your_voice::prepare_piece(store, title, text, kind, writing_context(c));
    std::optional<task_help::VoiceFit> fit;
    if (piece.voice && piece.voice->percent) fit = task_help::VoiceFit{true, *piece.voice->percent};
    return task_help::Piece{std::string(title), std::string(text), fit, std::string(kind), c.app};
  };
  return h;
}

// The line relay answers the back end from the memory, Google, the
// connectors and the coding set-up, and hands the agents' frames on.
void set_line_hooks() {
  // An agent's reply raises no unread mark while its chat is open.
  agents::set_viewing_check(commands::agent_viewing_now);
  line::set_hooks({
      .version = shell::AppConfig{}.version,
      .vectors = [](shell::App& app) -> std::shared_ptr<const vector_store::VectorStore> {
        return app.registry().try_state<vector_store::VectorStore>();
      },
      .browser_free_slots = agent_browser::free_slots,
      .browser_open = agent_browser::on_browser_open,
      .browser_close = agent_browser::on_browser_close,
      .agents_on_frame = agents::on_frame,
      .agents_pull_events = agents::pull_events,
      .coding_on_frame = coding::on_frame,
      .ask = [](const storage::Storage& db, const vector_store::VectorStore& vectors, const std::string& question,
                int64_t now_ms) -> Result<std::string> {
        // The question texted to the line is the user's own request.
        const consent::UserRequest request(std::nullopt, question, now_ms);
        return TRY(commands::ask_nimbo_core(db, vectors, question, std::nullopt, now_ms)).answer;
      },
      .tidy_markdown = deliberation::tidy_markdown,
      .recall = [](const storage::Storage& db, const vector_store::VectorStore& vectors, const std::string& query) {
        return agents::recall(db, vectors, query);
      },
      .read_memory = [](const storage::Storage& db, const std::string& ref) { return mcp_tools::read_memory(db, ref); },
      .google = [](const storage::Storage& db, const vector_store::VectorStore& vectors, const std::string& app,
                   const nlohmann::json& args) { return google_sync::gmail_search(db, vectors, app, args); },
      .edits = [](const storage::Storage& db, const std::string& tool, const nlohmann::json& args) {
        return edits::agent_call(db, tool, args);
      },
      .connector = [](const storage::Storage& db, const nlohmann::json& ask) { return connectors::run_tool(db, ask); },
      .mail_code = [](const storage::Storage& db, const std::string& site, int64_t since) {
        return google_sync::find_sign_in_code(db, site, since);
      },
      .coding_setup = [](const storage::Storage& db) -> std::optional<line::CodingSetup> {
        auto s = coding_setup::load(db);
        return line::CodingSetup{s.where, s.cloud, s.repos};
      },
      .coding_folders = [](const storage::Storage& db) {
        std::vector<line::CodingFolder> out;
        for (auto& f : coding::chosen_folders(db)) out.push_back({f.name, f.path});
        return out;
      },
      .tool_dirs = coding::tool_dirs,
      .uncommitted_count = coding::uncommitted_count,
  });
  features::set_access_hooks({
      .google = []() -> std::optional<features::GoogleLink> {
        auto tokens = google_auth::load();
        if (!tokens || tokens->refresh_token.empty()) return std::nullopt;
        features::GoogleLink link{tokens->email, {}};
        for (std::string_view app : {"gmail", "calendar", "contacts", "drive"})
          if (google_sync::app_enabled(*tokens, app)) link.apps.emplace_back(app);
        return link;
      },
      .coding = line::coding_access,
      .editor = edits::status_line,
      .connectors = connectors::summary,
  });
}

}  // namespace

actions::WritingHooks action_writing_hooks() {
  auto context = [](const actions::WritingTarget& t) {
    return your_voice::WritingContext::make(t.app, t.thread, t.thread_only, t.long_form);
  };
  actions::WritingHooks h;
  h.rewrite = [context](const storage::Storage& store, const actions::WritingTarget& target, std::string_view asked,
                        std::string_view body) {
    auto r = your_voice::rewrite(store, context(target), asked, body);
    return actions::VoiceText{r.text, r.before, r.after};
  };
  h.record_draft = [context](const storage::Storage& store, std::string_view kind, const actions::WritingTarget& target,
                             const actions::VoiceText& final_text, int count, const actions::VoiceText& first) {
    (void)your_voice::is_on(store, kind, context(target), final_text.text, final_text.after, count, first.text,
                            first.before);
  };
  h.deck = [](std::string_view theme, const nlohmann::json& holder) {
    const auto& found = deck::themes(theme);
    const auto slides = deck::slides_helper(holder);
    return actions::DeckView{std::string(found.key), slides.size(), deck::slides_json(slides),
                             deck::preview(found, slides)};
  };
  h.presentation_id = deck::presentation_id;
  h.read_deck = [](const storage::Storage& store, std::string_view id) { return deck::read_outline(store, id); };
  return h;
}

actions::RunHooks action_run_hooks() {
  actions::RunHooks h;
  h.build_deck = [](const storage::Storage& store, const nlohmann::ordered_json& spec,
                    const std::optional<std::string>& replace) -> Result<actions::RunResult> {
    auto built = TRY(deck::build(store, spec, replace));
    return actions::RunResult{built.sentence, built.link};
  };
  h.sent_mail = your_voice::match_gmail_draft;
  return h;
}

void set_service_hooks() {
  // Action cards write in the user's voice and show decks as the builder will make them.
  actions::set_writing_hooks(action_writing_hooks());
  // The capture engine runs the loop engine's extraction pass when it is
  // due, shows each front window to the call notes' watch, has the
  // meetings it changed prepared and keeps repaired loops out of the
  // overnight report.
  capture::set_hooks({.extraction_pass_due = tasks::run_extraction_pass_now,
                      .front_window = meeting_audio::watch_tick,
                      .loops_changed = meeting_helper::ensure_prep_for_upcoming,
                      .forget_in_report = dream::forget_task_in_report});
  // Work done in other apps tells the user through the voice agent.
  screen_look::set_teller(
      [](std::string_view line) { agent::say_or_notify(agent::banner_emit(), line); });
  // A check-in waits while the user talks to Nimbo or dictates.
  checkin::set_voice_hooks({.conversation_active = agent::conversation_active, .dictating = dictate::is_busy});
  // Look mode keeps the voice overlay open while it shows or thinks.
  overlay_close::set_look_holds(look::holds_overlay);
  // An answered question closes the overlay the one way it closes, and a
  // due loop's reminder shows in it.
  overlay_close::set_overlay_closer(overlay::close_by_generation);
  tasks::set_reminder_shower(overlay::task_reminder);
  // The meeting research offers the researcher the shared memory tools, as
  // read-only calls.
  prep_research::set_tool_hooks(
      {.specs = memory_tools::tool_specs,
       .run = [](const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view name,
                 const nlohmann::json& args, int64_t now) {
         return memory_tools::run_tool(store, vectors, name, args, now, memory_tools::Caller::Research);
       }});
  // A person's card is written from where the user and they talk.
  person_card::set_hooks({.conversations = initiative::card_conversations});
  // A brief written into a new chat is offered as a ready item.
  meeting_brief::set_hooks({.offer_call_brief = initiative::offer_call_brief});
  // The voice tools' help cards go to the sticky plan panel.
  // The worker writes a closed call's summary with the commands' summariser.
  jobs::set_meeting_summary_job(commands::summarise_meeting_job);
  shell::set_sticky_shower([](shell::App& app, const sticky::StickyHelp& help) { panels::show_sticky(app, help); });
  // The writing voice reads the user's longer writing from the agents' pool.
  your_voice::set_own_writing_pool(task_help::own_writing_pool);
  // Help cards and pieces are written, ranked and measured in the user's voice.
  task_help::set_voice_hooks(task_help_voice());
  // The line's cloud copy carries the memory's current profile.
  line::set_profile_source([](const storage::Storage& db) -> std::optional<std::string> {
    auto current = profile::current(db);
    return current ? std::optional(current->text) : std::nullopt;
  });
  // Coding jobs ask the overnight review whether they can run, tell it when
  // a coding program starts or ends, and read the loops its last pass made.
  coding::set_review_hooks(
      {.readiness = dream::coding_readiness,
       .expire = dream::expire_agents,
       .made = [](const storage::Storage& db) {
         std::vector<coding::MadeEntry> out;
         for (const auto& m : dream::report(db).made) out.push_back({m.task_id, m.title, m.kind, m.agent_id});
         return out;
       }});
  set_line_hooks();
  // The voice's screen tools read look mode's state and hand it questions.
  set_look_hooks();
  // The remote memory's addresses come from the one endpoints table, and
  // parts of documents deleted there leave the vector index.
  supermemory::set_addresses([] {
    auto t = endpoints::get();
    return supermemory::Addresses{t.supermemory_api, t.supermemory_oauth, t.supermemory_mcp, t.maker_site};
  });
  supermemory::set_hooks(
      {.index_parts =
           [](shell::App& app) {
             auto store = app.registry().try_state<storage::Storage>();
             auto vectors = app.registry().try_state<vector_store::VectorStore>();
             if (store && vectors) (void)semantic::index_remote_parts(*store, *vectors);
           },
       .drop_parts =
           [](shell::App& app, const std::vector<std::string>& ids) {
             auto vectors = app.registry().try_state<vector_store::VectorStore>();
             if (!vectors) return;
             for (const auto& id : ids) (void)vectors->replace_questions("smdoc", id, {});
           },
       .learn =
           [](shell::App& app) {
             if (auto store = app.registry().try_state<storage::Storage>())
               (void)jobs::learn_remote_documents(*store, vclock::get().now_ms());
           },
       // The copy reads the current profile, which the memory keeps.
       .write_copy = [](shell::App& app, supermemory::Tokens& t,
                        uint64_t generation) -> std::optional<std::string> {
         auto store = app.registry().try_state<storage::Storage>();
         if (!store) return std::nullopt;
         std::optional<supermemory::ProfileText> profile;
         if (auto p = profile::current(*store)) profile = supermemory::ProfileText{p->text, p->generated_at};
         auto items = supermemory::copy_items(*store, profile, vclock::get().now_ms());
         auto written = supermemory::write_copy(*store, t, items, generation);
         if (!written) return written.error();
         return std::nullopt;
       }});
  // Approved cards reach the deck builder and the voice-draft bookkeeping.
  actions::set_run_hooks(action_run_hooks());
}

}  // namespace app_hooks
