// The records the pages read, one fixture each: every key in its declared
// order, absent values as null, numbers that are not finite as null, empty
// lists as [].
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/notes_export.h"
#include "commands/ask_records.h"
#include "commands/chats.h"
#include "commands/learned.h"
#include "commands/loop_extras.h"
#include "commands/sessions.h"
#include "commands/settings_commands.h"
#include "loops/tasks_json.h"
#include "loops/tasks_pass.h"
#include "storage/conversations/conversations.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/forget/forget.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/privacy/privacy.h"
#include "storage/research/research.h"
#include "storage/sessions/sessions.h"
#include "storage/social/social.h"
#include "storage/training/training.h"
#include "storage/usage/usage.h"
#include "storage/world/world.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  const char* record;
  std::string written;
  const char* expected;
};

std::vector<Case> cases() {
  std::vector<Case> out;

  storage::Task task;
  task.id = "t1";
  task.description = "Send the lease";
  task.source_app_name = "Slack";
  task.source_snippet = "s";
  task.status = "open";
  task.confidence = "high";
  task.created_at = 5;
  out.push_back({"Task", tasks::task_json(task).dump(),
                 R"({"id":"t1","description":"Send the lease","source_app_name":"Slack","source_window_title":null,)"
                 R"("source_snippet":"s","source_line":null,"deadline_ts":null,"deadline_label":null,"status":"open",)"
                 R"("confidence":"high","reasoning":null,"created_at":5,"snoozed_until":null,"last_reminded_at":null,)"
                 R"("reminder_count":0,"completed_by":null,"completion_evidence":null,"kind":"task","contact":null,)"
                 R"("also_needs_reply":false,"is_dev":null,"completed_at":null,"dismissal_classification":null,)"
                 R"("dismissal_reasoning":null,"source_site":null,"completion_understanding":null,)"
                 R"("continues_task_id":null})"});
  task.is_dev = false;
  out.push_back({"Task judged", tasks::task_json(task)["is_dev"].dump(), "false"});

  storage::TaskProgress progress;
  progress.task_id = "t1";
  progress.artifact = "Lease.docx";
  progress.tool = "Word";
  progress.app_name = "LibreOffice";
  progress.first_seen = 1;
  progress.last_seen = 2;
  progress.active_ms = 3;
  progress.state = "in_progress";
  out.push_back({"TaskProgress", commands::progress_json(progress).dump(),
                 R"({"task_id":"t1","artifact":"Lease.docx","tool":"Word","app_name":"LibreOffice","page_url":null,)"
                 R"("first_seen":1,"last_seen":2,"active_ms":3,"sittings":1,"saved_at":null,"state":"in_progress",)"
                 R"("signal_kind":null,"signal_evidence":null,"signal_at":null,"signal_reason":null,"left_text":null})"});

  out.push_back({"ArtifactWork", storage::artifact_work_json({"t1", "Lease.docx", "Word", "LibreOffice", 1, 2, 3}),
                 R"({"task_id":"t1","artifact":"Lease.docx","tool":"Word","app_name":"LibreOffice","first_seen":1,)"
                 R"("last_seen":2,"active_ms":3})"});

  storage::ReviewSignal signal;
  signal.id = "r1";
  signal.kind = "done";
  signal.task_id = "t1";
  signal.description = "Send the lease";
  signal.created_at = 7;
  out.push_back({"ReviewSignal", storage::review_signal_json(signal),
                 R"({"id":"r1","kind":"done","task_id":"t1","description":"Send the lease","evidence":null,)"
                 R"("source_app_name":null,"source_window_title":null,"reasoning":null,"created_at":7,)"
                 R"("reviewed":false,"confirmed":null})"});
  signal.reviewed = true;
  signal.confirmed = true;
  signal.evidence = "sent it";
  out.push_back({"ReviewSignal answered", storage::review_signal_json(signal),
                 R"({"id":"r1","kind":"done","task_id":"t1","description":"Send the lease","evidence":"sent it",)"
                 R"("source_app_name":null,"source_window_title":null,"reasoning":null,"created_at":7,)"
                 R"("reviewed":true,"confirmed":true})"});

  storage::PersonSummary person;
  person.person_id = "p1";
  person.display_name = "Ann Lee";
  out.push_back({"PersonSummary", storage::person_summary_json(person).dump(),
                 R"({"person_id":"p1","display_name":"Ann Lee","relations":[],"other_facts":[],"context_blurb":null,)"
                 R"("aliases":[],"last_interaction_ts":null,"relation_conflict":false,"possible_duplicates":[],)"
                 R"("conversation_count":0})"});
  person.relations.push_back({"sister", "confirmed", 3, {{std::nullopt, std::nullopt, 9}}});
  person.other_facts.push_back({"city", {}});
  person.aliases.push_back({"Slack", "ann.lee"});
  out.push_back({"PersonSummary with facts", storage::person_summary_json(person).dump(),
                 R"({"person_id":"p1","display_name":"Ann Lee","relations":[{"value":"sister","confidence":)"
                 R"("confirmed","observation_count":3,"evidence":[{"app_name":null,"excerpt":null,"seen_at":9}]}],)"
                 R"("other_facts":[["city",[]]],"context_blurb":null,"aliases":[["Slack","ann.lee"]],)"
                 R"("last_interaction_ts":null,"relation_conflict":false,"possible_duplicates":[],)"
                 R"("conversation_count":0})"});

  out.push_back({"WorldEntity", storage::world_entity_json({"Lease", "project", "the flat", std::nullopt, 4}).dump(),
                 R"({"name":"Lease","kind":"project","summary":"the flat","status":null,"updated_at":4,)"
                 R"("relation":null})"});

  storage::MemoryGraph graph;
  graph.nodes.push_back({"n1", "Ann", "person", "sister", std::nullopt});
  graph.links.push_back({"n1", "n2", "knows", "relation", true, kNaN});
  const auto graph_json = storage::memory_graph_json(graph);
  out.push_back({"GraphNode", graph_json["nodes"][0].dump(),
                 R"({"id":"n1","label":"Ann","kind":"person","detail":"sister","person_id":null})"});
  out.push_back({"GraphLink", graph_json["links"][0].dump(),
                 R"({"source":"n1","target":"n2","label":"knows","kind":"relation","strong":true,"strength":null})"});

  storage::Workstream stream;
  stream.id = "w1";
  stream.title = "Flat move";
  stream.status = "active";
  stream.first_seen_at = 1;
  stream.last_seen_at = 2;
  stream.minutes = 30;
  out.push_back({"Workstream", storage::workstream_json(stream).dump(),
                 R"({"id":"w1","title":"Flat move","status":"active","summary":null,"first_seen_at":1,)"
                 R"("last_seen_at":2,"minutes":30})"});

  out.push_back({"ForgetGroup", storage::forget_section_json({"Loops", {}, 0}).dump(),
                 R"({"label":"Loops","items":[],"total":0})"});

  out.push_back({"Conversation",
                 storage::conversation_json({"c1", "Slack", "slack:ann", "Ann", std::nullopt, 2, 9, std::nullopt}).dump(),
                 R"({"id":"c1","app_name":"Slack","thread_key":"slack:ann","title":"Ann","url":null,)"
                 R"("message_count":2,"last_message_at":9,"last_opened_at":null})"});
  out.push_back(
      {"Message", storage::message_json({7, "c1", std::nullopt, "incoming", "hi", 9, std::nullopt, std::nullopt}).dump(),
       R"({"id":7,"conversation_id":"c1","sender":null,"direction":"incoming","text":"hi","ts_utc":9,)"
       R"("source_event_id":null,"reply_to_text":null})"});
  out.push_back({"Mention", storage::mention_json({7, std::nullopt, "@me", 9, "Team", "Slack", true, std::nullopt}).dump(),
                 R"({"id":7,"sender":null,"text":"@me","ts_utc":9,"conversation_title":"Team","app_name":"Slack",)"
                 R"("is_group":true,"site":null})"});

  storage::MailItem mail;
  mail.id = "m1";
  mail.app_name = "Mail";
  mail.category = "action";
  mail.sender = "Bank";
  mail.summary = "Statement";
  mail.raw_excerpt = "x";
  mail.created_at = 3;
  mail.state = "pending";
  out.push_back({"MailItem", storage::mail_item_json(mail).dump(),
                 R"({"id":"m1","from_person":false,"app_name":"Mail","account_id":null,"category":"action",)"
                 R"("sender":"Bank","summary":"Statement","raw_excerpt":"x","created_at":3,"seen_at":null,)"
                 R"("state":"pending","remind_at":null,"resolved_at":null,"resolved_reason":null,)"
                 R"("promoted_task_id":null,"event_ts":null,"site":null})"});

  storage::MeetingNote note;
  note.id = "n1";
  note.service = "Zoom";
  note.started_at = 1;
  note.display_title = "Zoom call";
  out.push_back({"MeetingNote", storage::meeting_note_json(note).dump(),
                 R"({"id":"n1","service":"Zoom","title":null,"started_at":1,"ended_at":null,"transcript":"",)"
                 R"("summary":null,"meeting_code":null,"participants":[],"summary_blocks":[],"transcript_lines":[],)"
                 R"("display_title":"Zoom call","dropped":0,"my_notes":"","my_notes_at":null,"summarised_at":null})"});
  note.others_name = "Ann";
  out.push_back({"MeetingNote with the other side", storage::meeting_note_json(note)["others_name"].dump(),
                 R"("Ann")"});

  storage::HelperHistoryMeeting call;
  call.note_id = "n1";
  call.service = "Meeting";
  call.started_at = 1;
  call.cards.push_back({"answer", "", "Budget", "It is 4k", std::nullopt, {}, kNaN, 2});
  out.push_back({"HelperHistoryMeeting", storage::helper_history_json(call).dump(),
                 R"({"note_id":"n1","service":"Meeting","started_at":1,"ended_at":null,"participants":[],)"
                 R"("cards":[{"kind":"answer","label":"","title":"Budget","body":"It is 4k","say":null,)"
                 R"("sources":[],"confidence":null,"at":2}]})"});

  storage::Episode episode;
  episode.id = "e1";
  episode.started_at = 1;
  episode.ended_at = 120'000;
  episode.duration_minutes = 1;
  episode.title = "Lease";
  episode.activity = "work";
  out.push_back({"Episode", storage::episode_json(episode).dump(),
                 R"({"id":"e1","started_at":1,"ended_at":120000,"duration_minutes":1,"title":"Lease",)"
                 R"("activity":"work","subject":null,"apps":[],"summary":null,"meeting_id":null})"});

  out.push_back({"Session", commands::session_row_json({"s1", "Chat", "chat", "Quillet", 1, 0, "assisted"}).dump(),
                 R"({"id":"s1","title":"Chat","kind":"chat","source_app":"Quillet","started_at":1,)"
                 R"("duration_minutes":0,"status":"assisted"})"});
  out.push_back({"ChatSummary", commands::chat_json({"s1", "New chat", 1, 1}).dump(),
                 R"({"id":"s1","title":"New chat","started_at":1,"updated_at":1})"});
  out.push_back({"SessionTurn", commands::session_turn_json({"nimbo", "Hello", 4, {}}).dump(),
                 R"({"speaker":"nimbo","text":"Hello","created_at":4,"sources":[]})"});

  out.push_back({"MeetingBrief unseen", storage::meeting_brief_json({"t1", "Ask about the lease", {}, 5, {}}).dump(),
                 R"({"task_id":"t1","message":"Ask about the lease","chat_id":null,"created_at":5,"seen_at":null})"});
  out.push_back({"MeetingBrief seen", storage::meeting_brief_json({"t1", "m", "c1", 5, 9}).dump(),
                 R"({"task_id":"t1","message":"m","chat_id":"c1","created_at":5,"seen_at":9})"});

  out.push_back({"JobStat", commands::job_stats_json({{"embed_event", "failed", 2, 7}, {"x", "done", 1, {}}}).dump(),
                 R"([{"kind":"embed_event","status":"failed","count":2,"oldest_created_at":7},)"
                 R"({"kind":"x","status":"done","count":1,"oldest_created_at":null}])"});

  out.push_back({"XSummary empty", storage::XSummary{}.to_json().dump(),
                 R"({"posts":0,"bookmarked":0,"liked":0,"mine":0,"authors":0,"by_surface":[],"my_handle":null,)"
                 R"("collecting":null,"last_read_at":null,"by_platform":[],"linkedin_handle":null})"});
  storage::XSummary x;
  x.posts = 3;
  x.authors = 2;
  x.by_surface = {{"home", 2}, {"bookmarks", 1}};
  x.my_handle = "ann";
  x.last_read_at = 11;
  x.by_platform = {{"x", 3}};
  out.push_back({"XSummary", x.to_json().dump(),
                 R"({"posts":3,"bookmarked":0,"liked":0,"mine":0,"authors":2,"by_surface":[["home",2],["bookmarks",1]],)"
                 R"("my_handle":"ann","collecting":null,"last_read_at":11,"by_platform":[["x",3]],)"
                 R"("linkedin_handle":null})"});

  out.push_back({"NotesExportResult", notes_export::export_result_json({4, 0, 1, "/home/a/Downloads/Quillet notes"}).dump(),
                 R"({"count":4,"written":0,"skipped":1,"folder":"/home/a/Downloads/Quillet notes"})"});

  tasks::ExtractionSummary scan;
  scan.events = 5;
  scan.batches = 2;
  scan.tasks_found = 1;
  out.push_back({"ManualScanReport without a back end", tasks::summary_json(scan).dump(),
                 R"({"backend_available":false,"model":null,"events_scanned":5,"batches_processed":2,)"
                 R"("tasks_found":1,"errors":0})"});

  out.push_back({"BlindEvent", storage::blind_event_json({"password_field", "Firefox", 3}).dump(),
                 R"({"trigger_type":"password_field","detail":"Firefox","created_at":3})"});
  out.push_back({"BlindEvent list", storage::blind_events_json({{"a", "b", 1}}).dump(),
                 R"([{"trigger_type":"a","detail":"b","created_at":1}])"});

  storage::DashboardStats dash;
  dash.coworking_minutes_this_month = 12.5;
  dash.coworking_delta_pct = kNaN;
  dash.tiles.push_back({"tasks_completed", "Tasks completed", 3, std::nullopt, {1, kNaN, kInf, 2}});
  dash.weekly_activity.push_back({"2026-12-20", {}});
  dash.helped_most.push_back({"work", 100});
  out.push_back({"DashboardStats", storage::to_json(dash).dump(),
                 R"({"coworking_minutes_this_month":12.5,"coworking_delta_pct":null,)"
                 R"("tiles":[{"key":"tasks_completed","label":"Tasks completed","value":3.0,"delta_pct":null,)"
                 R"("sparkline":[1.0,null,null,2.0]}],"weekly_activity":[{"date":"2026-12-20","minutes_by_kind":{}}],)"
                 R"("helped_most":[{"kind":"work","pct":100.0}]})"});

  storage::SourceSuggestionLists suggestions;
  suggestions.apps.push_back({"Slack", std::nullopt, 4, 9});
  suggestions.sites.push_back({"GitHub", "github.com", 2, 8});
  out.push_back({"SourceSuggestionLists", storage::source_suggestions_json(suggestions).dump(),
                 R"({"apps":[{"name":"Slack","host":null,"captures":4,"last_seen":9}],)"
                 R"("sites":[{"name":"GitHub","host":"github.com","captures":2,"last_seen":8}]})"});

  storage::TrainingOverview training;
  training.counts.push_back({"task", "explicit", 3});
  training.accuracy.push_back({"task", 2, 1, 3});
  training.review_signals.push_back({"missed", 4, 1});
  training.recent.push_back({7, "task", "correction", std::nullopt, "review", 5, "{}", std::nullopt, "{}"});
  training.human_rows = 3;
  out.push_back({"TrainingOverview", storage::training_overview_json(training).dump(),
                 R"({"counts":[{"kind":"task","label_source":"explicit","rows":3}],)"
                 R"("accuracy":[{"kind":"task","right":2,"wrong":1,"eval_rows":3}],)"
                 R"("review_signals":[{"kind":"missed","total":4,"reviewed":1}],)"
                 R"("recent":[{"id":7,"kind":"task","label_source":"correction","app_name":null,"provenance":"review",)"
                 R"("created_at":5,"input_preview":"{}","model_output":null,"label_preview":"{}"}],)"
                 R"("human_rows":3,"distilled_rows":0})"});

  out.push_back({"TaskSummary empty", commands::task_summary_json({}).dump(),
                 R"({"open_count":0,"overdue_count":0,"tasks":[]})"});

  procedural::Procedure procedure;
  procedure.id = "pr_1";
  procedure.kind = "style";
  procedure.scope = "mail";
  procedure.title = "Short lines";
  procedure.body = "Keeps replies short";
  procedure.steps = {"Greet", "Answer"};
  procedure.trigger = "a reply";
  procedure.confidence = "low";
  procedure.status = "active";
  procedure.origin = "learned";
  procedure.support = 2;
  procedure.first_seen_at = 1;
  procedure.last_seen_at = 2;
  procedure.updated_at = 3;
  out.push_back({"Procedure never used, no examples", commands::procedure_json(procedure, {}).dump(),
                 R"({"id":"pr_1","kind":"style","scope":"mail","person_id":null,"person":null,"title":"Short lines",)"
                 R"("body":"Keeps replies short","steps":["Greet","Answer"],"trigger":"a reply","confidence":"low",)"
                 R"("status":"active","origin":"learned","support":2,"against":0,"days_seen":0,"uses":0,)"
                 R"("last_used_at":null,"first_seen_at":1,"last_seen_at":2,"updated_at":3,"retired_reason":null,)"
                 R"("examples":[]})"});
  procedure.last_used_at = 9;
  procedure.retired_reason = "wrong";
  procedure.person_id = "p1";
  procedure.person = "Ann";
  const procedural::Evidence example{"for", "message", "m1", std::nullopt, "ok", 4};
  const auto used = commands::procedure_json(procedure, {example});
  out.push_back({"Procedure used",
                 used["person_id"].dump() + used["person"].dump() + used["last_used_at"].dump() +
                     used["retired_reason"].dump(),
                 R"("p1""Ann"9"wrong")"});
  out.push_back({"Example", used["examples"].dump(),
                 R"([{"stance":"for","source_kind":"message","source_id":"m1","person_id":null,"excerpt":"ok",)"
                 R"("seen_at":4}])"});
  return out;
}

TEST(Records, EachRecordWritesEveryKeyInOrder) {
  for (const auto& c : cases()) EXPECT_EQ(c.written, c.expected) << c.record;
}

}  // namespace
