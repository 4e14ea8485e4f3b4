// The capture loop driven one iteration at a time over an in-memory tree,
// a real encrypted database and the headless application handle.
#include <gtest/gtest.h>

#include "app/headless_shell.h"
#include "capture/capture.h"
#include "capture/capture_log.h"
#include "core/text.h"
#include "capture/banners.h"
#include "capture/chat_messages.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "jobs/dispatch.h"
#include "memory/vector_store.h"
#include "platform/atspi_memory.h"
#include "platform/processes.h"
#include "review/dream.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/match_limit.h"
#include "tests/capture/rig.h"
#include "tests/storage/storage_fixture.h"

namespace {

using ax::MemRef;
using ax::node;
using ax::titled;
using storage_test::RawDb;
using storage_test::TempDir;
using storage_test::test_key;

constexpr int kOwnPid = 1;

struct Emitted {
  std::string name;
  nlohmann::json payload;
  std::string raw;
};

struct Engine : ::testing::Test {
  vclock::ManualClock clock;
  TempDir dir;
  std::shared_ptr<storage::Storage> db =
      std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", test_key()));
  std::shared_ptr<ax::MemoryTree> tree = std::make_shared<ax::MemoryTree>();
  std::shared_ptr<guard::PrivacyGuard> guard = std::make_shared<guard::PrivacyGuard>();
  shell::HeadlessApp app;
  std::mutex mu;
  std::vector<Emitted> events;
  std::unique_ptr<capture::CaptureLoop> loop;

  void SetUp() override {
    vclock::install(&clock);
    app.set_event_sink([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu);
      events.push_back({name, nlohmann::json::parse(payload, nullptr, false), payload});
    });
    guard->activate(guard::storage_effects(*db, {}));
    db->set_bool_setting("background_capture_enabled", false);
    loop = std::make_unique<capture::CaptureLoop>(
        capture::LoopParts{&app, tree, db, guard, nullptr, kOwnPid});
  }
  void TearDown() override { vclock::install(nullptr); }
  // A new store in `d`, and a tree, guard and loop of its own, for each case
  // of a table.
  void start_afresh(const TempDir& d) {
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(d / "vellory.db", test_key()));
    guard = std::make_shared<guard::PrivacyGuard>();
    guard->activate(guard::storage_effects(*db, {}));
    db->set_bool_setting("background_capture_enabled", false);
    tree = std::make_shared<ax::MemoryTree>();
    loop = std::make_unique<capture::CaptureLoop>(capture::LoopParts{&app, tree, db, guard, nullptr, kOwnPid});
  }

  MemRef add_app(int pid, std::string name, MemRef window, std::optional<std::string> bundle = std::nullopt) {
    ax::MemoryTree::App a;
    a.info = {.pid = pid, .name = std::move(name), .bundle_id = std::move(bundle)};
    a.element = node("AXApplication");
    a.element->add(window);
    a.focused = window;
    tree->add_app(a);
    return window;
  }

  // One iteration and, for a channel wait, the wait itself.
  capture::CaptureLoop::Next step() {
    auto next = loop->step(true);
    if (next.kind == capture::CaptureLoop::Wait::Channel) loop->after_wait();
    return next;
  }

  std::vector<std::string> rows(const std::string& sql) {
    RawDb raw(dir / "vellory.db");
    return raw.rows(sql);
  }
  std::vector<Emitted> named(std::string_view name) {
    std::lock_guard lock(mu);
    std::vector<Emitted> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
};

MemRef chat_window() {
  auto win = titled("AXWindow", "Team chat - Browser");
  win->add(node("AXToolbar"))->add(node("AXStaticText", "Back"));
  win->add(node("AXStaticText", "Tab: Team chat"));
  auto page = win->add(node("AXWebArea"));
  page->url = "https://chat.example.org/room/42";
  page->add(node("AXStaticText", "Can you send the slides before Friday?"));
  page->add(node("AXGroup"));
  page->add(node("AXStaticText", "Yes, on Thursday."));
  return win;
}

TEST_F(Engine, TheWindowsHearOfALongReadInItsFirstCharacters) {
  auto win = node("AXWindow");
  std::string page;
  for (int i = 0; i < 300; ++i) page += "The marlin dock opens at nine. ";
  win->add(node("AXStaticText", page + "Last line."));
  add_app(100, "Mousepad", win);
  tree->set_front(100);
  step();
  ASSERT_EQ(named("capture-log").size(), 1u);
  const std::string sent = named("capture-log")[0].payload["full_text"];
  EXPECT_EQ(text::char_count(sent), capture::kLogTextChars);
  const auto stored = rows("SELECT content FROM events");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].starts_with(sent)) << "the event keeps the whole text";
  EXPECT_TRUE(stored[0].ends_with("Last line.")) << "the event keeps the whole text";
}

TEST_F(Engine, ChatPageIsStoredOnceWithItsAddress) {
  add_app(100, "Firefox", chat_window());
  tree->set_front(100);
  vlog::Capture log;
  step();
  auto stored = rows("SELECT app_name, source_type, content, page_url FROM events");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0],
            "Firefox|ax|URL: https://chat.example.org/room/42\nCan you send the slides before Friday?\nYes, on "
            "Thursday.|https://chat.example.org/room/42");
  EXPECT_NE(log.text().find("[capture] now watching: Firefox (pid 100)"), std::string::npos);
  ASSERT_EQ(named("capture-log").size(), 1u);
  EXPECT_EQ(named("capture-log")[0].payload["source"], "ax");
  auto reading = named("reading-now");
  ASSERT_FALSE(reading.empty());
  EXPECT_EQ(reading.back().payload["app"], "chat.example.org");
  EXPECT_EQ(reading.back().payload["reading"], true);

  // The record's keys in their order; the text it carries is bounded.
  const auto ordered = nlohmann::ordered_json::parse(named("capture-log")[0].raw);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts_ms", "app_name", "source", "node_count", "fragment_count", "char_count",
                                            "redaction_count", "latency_ms", "preview", "full_text", "thread_title"}));
  EXPECT_EQ(ordered["full_text"],
            "URL: https://chat.example.org/room/42\nCan you send the slides before Friday?\nYes, on Thursday.");

  // Unchanged within 30 s: not logged, not stored.
  clock.advance_ms(20000);
  step();
  EXPECT_EQ(named("capture-log").size(), 1u);
  // After 30 s it is offered again and counts a recapture.
  clock.advance_ms(11000);
  step();
  EXPECT_EQ(rows("SELECT recapture_count FROM events"), (std::vector<std::string>{"2"}));
}

// A chat page in plain blocks names the sender on a line of its own before
// each message: the sender's second turn keeps its line, so its message
// does not read as the previous sender's.
TEST_F(Engine, ChatPageKeepsARepeatedSenderLine) {
  auto win = titled("AXWindow", "Team chat - Browser");
  auto page = win->add(node("AXWebArea"));
  page->url = "https://chat.example.org/room/7";
  for (const char* line : {"Ada Byron", "Can you send the slides?", "Me Myself", "Yes, on Thursday.", "Ada Byron",
                           "Great, thanks."}) {
    page->add(node("AXGroup"))->add(node("AXStaticText", line));
  }
  add_app(110, "Firefox", win);
  tree->set_front(110);
  step();
  EXPECT_EQ(rows("SELECT content FROM events"),
            (std::vector<std::string>{"URL: https://chat.example.org/room/7\nAda Byron\nCan you send the slides?\nMe "
                                      "Myself\nYes, on Thursday.\nAda Byron\nGreat, thanks."}));
}

// A browser names its window after the page a moment after the page has
// its title: the page's own title is stored, and the window's full title
// once it has caught up.
TEST_F(Engine, APageIsStoredUnderItsOwnTitleBeforeTheWindowCatchesUp) {
  auto win = add_app(100, "Firefox", chat_window());
  win->title = "Mozilla Firefox";
  win->kids.back()->title = "Team chat";
  tree->set_front(100);
  // Before its page is there, the window shows only the browser's own
  // controls: nothing is stored.
  auto page = std::move(win->kids);
  win->kids.clear();
  win->add(node("AXTextField", "Search with Google or enter address"));
  step();
  EXPECT_EQ(rows("SELECT window_title FROM events"), std::vector<std::string>{});
  win->kids = std::move(page);
  clock.advance_ms(2000);
  step();
  EXPECT_EQ(rows("SELECT window_title FROM events"), std::vector<std::string>{"Team chat"});
  win->title = "Team chat — Mozilla Firefox";
  clock.advance_ms(2000);
  step();
  EXPECT_EQ(rows("SELECT window_title || '|' || recapture_count FROM events"),
            std::vector<std::string>{"Team chat — Mozilla Firefox|2"});
}

// A page names itself a while after load, once its first read is embedded:
// it is embedded again under the title it set, and only then.
TEST_F(Engine, APageEmbeddedBeforeItsLateTitleIsEmbeddedAgainUnderIt) {
  auto win = add_app(100, "Firefox", chat_window());
  win->title = "late_title.html — Mozilla Firefox";
  auto page = win->kids.back();
  page->title = "late_title.html";
  tree->set_front(100);
  step();
  const std::string queued = "SELECT payload FROM jobs WHERE kind = 'embed_event' AND status = 'queued'";
  // The worker embeds what was queued, under the title then.
  auto embedded = [&] {
    while (auto job = storage::claim_next_job(*db, clock.now_ms())) {
      storage::mark_embedded(*db, {1}, clock.now_ms());
      storage::complete_job(*db, job->id);
    }
  };
  ASSERT_EQ(rows(queued), std::vector<std::string>{storage::embed_event_payload(1)});
  embedded();
  struct Step {
    const char* title;
    std::vector<std::string> queued;
  };
  for (const Step& s : {Step{"Offsite plan for Lisbon", {storage::embed_event_payload(1)}}, Step{"Offsite plan for Lisbon", {}}}) {
    SCOPED_TRACE(s.title);
    page->title = s.title;
    win->title = std::string(s.title) + " — Mozilla Firefox";
    clock.advance_ms(31000);
    step();
    EXPECT_EQ(rows("SELECT window_title FROM events"), std::vector<std::string>{win->title.value()});
    EXPECT_EQ(rows(queued), s.queued);
    embedded();
  }
}

// Evolution draws a mail's header as a table in the message's page, in
// its import window (a double-clicked .eml) as in the Inbox.
MemRef evolution_mail(std::string title) {
  auto win = titled("AXWindow", std::move(title));
  auto page = win->add(node("AXGroup"))->add(node("AXWebArea"));
  auto table = page->add(node("AXTable"));
  for (auto [label, value] : {std::pair{"From:", "Priya Raman <priya@example.org>"},
                              std::pair{"To:", "Sam Carter <sam@example.net>"}, std::pair{"Subject:", "Budget deck"}}) {
    auto r = table->add(node("AXRow"));
    r->add(node("AXCell"))->add(node("AXStaticText", label));
    r->add(node("AXCell"))->add(node("AXStaticText", value));
  }
  page->add(node("AXParagraph"))
      ->add(node("AXStaticText", "Hi Sam,\n\nCould you send me the revised budget deck by Thursday?"));
  return win;
}

// A mail previewed first in the import window is stored as no message;
// the same text in the Inbox is a recapture of it, and is filed then: one
// message from its sender, and the loop finder is asked about it. Shown
// once more, it is not filed again. The Inbox is another window, so the
// event keeps the title it was first seen under.
TEST_F(Engine, AMailFirstSeenInTheImportWindowIsFiledWhenTheInboxShowsIt) {
  testsupport::LoopbackServer model{std::chrono::seconds(60)};
  setenv("OPENAI_API_KEY", "sk-test", 1);
  testsupport::point_models_at(model);
  model.set_responder([](const testsupport::RecordedRequest& r) -> std::optional<testsupport::Reply> {
    const auto purpose = r.header("x-nimbo-purpose").value_or("");
    return testsupport::Reply::json(
        200, testsupport::chat_reply(purpose == "extraction"
                                         ? R"({"tasks": [{"task": "Send Priya the budget deck", "confidence": "high",)"
                                           R"( "source_line": "[Priya Raman] Could you send me the revised budget deck by Thursday?"}]})"
                                         : "{}"));
  });
  app.registry().manage(db);
  auto win = add_app(120, "Evolution", evolution_mail("Import Data - Berkeley Mailbox (mbox)"));
  tree->set_front(120);
  step();
  ASSERT_EQ(rows("SELECT structured FROM events"), std::vector<std::string>{"1"});
  const std::string filed = "SELECT count(*) FROM jobs WHERE kind = 'structure_event'";
  EXPECT_EQ(rows(filed), std::vector<std::string>{"0"});

  win->title = "Inbox - Evolution";
  clock.advance_ms(2000);
  step();
  EXPECT_EQ(rows("SELECT window_title || '|' || recapture_count FROM events"),
            std::vector<std::string>{"Import Data - Berkeley Mailbox (mbox)|2"});
  ASSERT_EQ(rows(filed), std::vector<std::string>{"1"});
  clock.advance_ms(31000);
  step();
  EXPECT_EQ(rows("SELECT recapture_count FROM events"), std::vector<std::string>{"3"});
  EXPECT_EQ(rows(filed), std::vector<std::string>{"1"}) << "filed once";

  auto vectors = vector_store::VectorStore::open(dir.path());
  for (int i = 0; i < 50; ++i) {
    auto job = storage::claim_next_job(*db, clock.now_ms() + 86'400'000);
    if (!job) break;
    if (job->kind == "structure_event" || job->kind == "classify_mail" || job->kind == "extract_conversation") {
      auto r = jobs::run_job(jobs::Context{*db, vectors, &app}, *job);
      EXPECT_TRUE(r) << job->kind << ": " << r.error();
    }
    storage::complete_job(*db, job->id);
  }
  EXPECT_EQ(rows("SELECT sender || '|' || direction FROM messages"), std::vector<std::string>{"Priya Raman|incoming"});
  std::vector<std::string> asked;
  for (const auto& r : model.requests())
    if (r.header("x-nimbo-purpose") == "extraction") asked.push_back(r.body);
  ASSERT_EQ(asked.size(), 1u) << "the loop finder was never asked";
  EXPECT_NE(asked[0].find("Could you send me the revised budget deck by Thursday?"), std::string::npos) << asked[0];
  testsupport::restore_models();
  unsetenv("OPENAI_API_KEY");
}

// Windows shaped as the apps show them, recorded from the apps: a new
// presentation's placeholder shapes and its docked sidebar, the template
// picker and a mail app's question (dialogs), a mail app's welcome wizard
// (a setup assistant), a terminal's prompt. What is the app's own is never
// stored; what the user wrote or opened beside it is.
TEST_F(Engine, DialogsPlaceholdersSidebarsAndPromptsAreNotStored) {
  auto presentation = [](std::optional<std::string> title_text) {
    auto win = titled("AXWindow", "Untitled 1 - LibreOffice Impress");
    auto body = win->add(node("AXGroup"))->add(titled("AXGroup", "Untitled 1 - LibreOffice Impress"));
    auto doc = body->add(node("AXGroup"))->add(node("AXScrollArea"))->add(
        titled("AXDocumentPresentation", "Untitled 1 - LibreOffice Presentation"));
    doc->add(titled("AXGroup", "PageShape: Slide 1"));
    doc->add(titled("AXGroup", "PresentationTitle "))
        ->add(node("AXParagraph"))
        ->add(node("AXStaticText", title_text.value_or("Click to add Title")));
    doc->add(titled("AXGroup", "PresentationSubtitle "))->add(node("AXParagraph"))->add(node("AXStaticText", "Click to add Text"));
    auto deck = body->add(node("AXSplitGroup"))->add(titled("AXGroup", "Properties"));
    deck->add(titled("AXToggle", "Menu", "Sidebar Settings"));
    auto panel = deck->add(node("AXGroup"));
    panel->add(node("AXStaticText", "Properties"));
    for (const char* label : {"Custom", "Margin:", "Orientation:", "Master Slide:", "Background:", "Format:"})
      panel->add(node("AXStaticText", label));
    return win;
  };
  auto dialog = [](std::string title, std::vector<std::string> texts) {
    auto win = titled("AXWindow", std::move(title));
    win->subrole = "AXDialog";
    for (auto& t : texts) win->add(node("AXStaticText", std::move(t)));
    win->add(titled("AXButton", "Cancel"));
    return win;
  };
  // GTK's assistant, as Evolution's shows it: its pages right under the
  // window (one shown), then the bar of its six buttons, the unused hidden.
  auto assistant = [](std::string title, std::vector<MemRef> pages) {
    auto win = titled("AXWindow", std::move(title));
    for (auto& p : pages) win->add(p);
    auto bar = win->add(node("AXGroup"));
    for (const char* b : {"Close", "Cancel", "Finish", "Back", "Next", "Apply"})
      bar->add(titled("AXButton", b))->shown = b == std::string("Cancel") || b == std::string("Next");
    return win;
  };
  auto hidden_page = [](std::string title, std::string text) {
    auto page = titled("AXScrollArea", std::move(title));
    page->shown = false;
    page->add(node("AXStaticText", std::move(text)));
    return page;
  };
  auto welcome = titled("AXScrollArea", "Welcome");
  auto form = welcome->add(node("AXGroup"))->add(node("AXGroup"));
  form->add(node("AXStaticText", "Welcome to Evolution.\n\nThe next few screens will allow Evolution to connect to your "
                                 "email accounts, and to import files from other applications."));
  form->add(node("AXStaticText",
                 "Alternatively, you can create a collection account (email, contacts and calendaring) instead."));
  form->add(titled("AXCheckBox", "Do not show this wizard again"));
  auto identity = hidden_page("Identity", "Please enter your name and email address below.");
  // The import window's preview, first the page shown, then the one left
  // behind for the destination: its web view still says it shows.
  auto preview = [] { return evolution_mail("Import Data - Berkeley Mailbox (mbox)")->kids[0]; };
  auto left_behind = preview();
  left_behind->shown = false;
  auto destination = titled("AXGroup", "Import Location");
  destination->add(node("AXStaticText", "Choose the destination for this import"));
  destination->add(titled("AXButton", "On This Computer/Inbox"));
  // A mail whose words are the assistant's: text, not a bar of buttons.
  auto bar_words = titled("AXWindow", "Inbox - Evolution");
  bar_words->add(node("AXStaticText", "Close Cancel Finish Back Next Apply"));
  auto terminal = [](std::string screen) {
    auto win = titled("AXWindow", "sam@rig: ~/work");
    win->add(node("AXTextArea", std::move(screen)));
    return win;
  };
  struct Case {
    const char* what;
    const char* app;
    MemRef window;
    std::vector<std::string> stored;
  } cases[] = {
      {"a new presentation", "LibreOffice Impress", presentation(std::nullopt), {}},
      {"a presentation with a title", "LibreOffice Impress", presentation("Quarterly review"), {"Quarterly review"}},
      {"the template picker", "LibreOffice Impress",
       dialog("Select a Template", {"Search...", "Filter", "Beehive", "Blue Curve"}), {}},
      {"a question before discarding a draft", "Evolution",
       dialog("Evolution", {"Are you sure you want to discard the message, titled 'Budget', you are composing?",
                            "Closing this composer window will discard the message permanently"}),
       {}},
      {"a mail app's welcome wizard", "Evolution", assistant("Welcome", {welcome, identity}), {}},
      {"an import assistant previewing a mail", "Evolution",
       assistant("Import Data - Berkeley Mailbox (mbox)", {preview(), hidden_page("Import Location", "Choose")}),
       {"From: Priya Raman <priya@example.org>\nTo: Sam Carter <sam@example.net>\nSubject: Budget deck\nHi Sam,\n\n"
        "Could you send me the revised budget deck by Thursday?"}},
      {"the import assistant's destination page", "Evolution",
       assistant("Import Location", {left_behind, destination}), {}},
      {"a mail naming the assistant's buttons", "Evolution", bar_words, {"Close Cancel Finish Back Next Apply"}},
      {"a shell's prompts", "GNOME Terminal",
       terminal("sam@rig:~/work$ ls\nbudget.ods  plan.md\n(trixie)root@rig:/srv# make deploy\nsam@rig:~/work$ "),
       {"ls\nbudget.ods  plan.md\nmake deploy"}},
      {"a line that only looks like one", "GNOME Terminal", terminal("mail bo@example.org:$5 owed"),
       {"mail bo@example.org:$5 owed"}},
  };
  int pid = 700;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    start_afresh(d);
    add_app(++pid, c.app, c.window);
    tree->set_front(pid);
    step();
    RawDb raw(d / "vellory.db");
    EXPECT_EQ(raw.rows("SELECT content FROM events"), c.stored);
  }
}

TEST_F(Engine, ChangedTextInTheSameWindowIsStoredUnlessItIsNearTheLast) {
  const std::string first =
      "Quarterly planning notes: revenue targets, hiring plan for the design team, travel costs, office move, "
      "the new supplier contract and next steps for the launch";
  struct Case {
    const char* what;
    std::string text;
    int64_t after_ms;
    size_t stored;  // events afterwards
  };
  const Case cases[] = {
      {"a different text after 6 s", "Recipe: tomato soup with basil, garlic, olive oil and bread for four people", 6000,
       2},
      {"a different text within 5 s", "Recipe: tomato soup with basil, garlic, olive oil and bread for four people", 4000,
       1},
      {"one word changed after 6 s", first + " today", 6000, 1},
  };
  for (const auto& c : cases) {
    TempDir d;
    start_afresh(d);
    auto win = titled("AXWindow", "Notes");
    auto text = win->add(node("AXStaticText", first));
    add_app(300, "Gedit", win);
    tree->set_front(300);
    step();
    text->value = c.text;
    clock.advance_ms(c.after_ms);
    step();
    RawDb raw(d / "vellory.db");
    EXPECT_EQ(raw.rows("SELECT count(*) FROM events"), (std::vector<std::string>{std::to_string(c.stored)})) << c.what;
  }
}

// Some apps drop keys that come while they answer a read: a window the
// user is typing into is read (first or again) only once the typing
// pauses, and typing that starts during a read stops it. The held read is
// not lost: it comes once the typing pauses, as the window's first where it
// was.
TEST_F(Engine, AWindowBeingTypedIntoIsReadOnlyOnceTheTypingPauses) {
  struct Case {
    const char* what;
    bool first_read;  // the user has just come to the window
    bool during;      // the typing starts while the window is read
    int64_t pause_ms;
    int64_t since_ms = 6000;  // since the last read
  };
  // A window typed into is read again no sooner than 5 s after its last
  // read, however short the typing's pauses.
  const Case cases[] = {
      {"re-read, typing before it", false, false, 1300},
      {"re-read, typing during it", false, true, 1470},
      {"first read, typing before it", true, false, 1300, 1000},
      {"first read, typing during it", true, true, 1470, 1000},
      {"re-read 2 s after the last, typing before it", false, false, 3000, 2000},
  };
  const std::string later = "Recipe: tomato soup with basil, garlic, olive oil and bread for four people";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    start_afresh(d);
    RawDb raw(d / "vellory.db");
    auto count = [&] { return raw.rows("SELECT count(*) FROM events").at(0); };
    auto win = titled("AXWindow", "Notes");
    auto text = win->add(node("AXStaticText", "Quarterly planning notes for the design team and the launch"));
    add_app(300, "Gedit", win);
    // Read a moment ago: another window (the one the user comes from), or
    // this one before its text changed.
    add_app(200, "Mousepad", titled("AXWindow", "todo.txt"))->add(node("AXStaticText", "Buy paint for the dock"));
    tree->set_front(c.first_read ? 200 : 300);
    step();
    ASSERT_EQ(count(), "1");
    if (c.first_read) tree->set_front(300);
    text->value = later;
    clock.advance_ms(c.since_ms);
    const uint64_t reads = tree->batch_reads();
    vlog::Capture log;
    if (c.during) {
      tree->on_prefetch = [&](int64_t) {
        clock.advance_ms(100);
        tree->set_idle_ms(30);  // a key while the read is under way
      };
    } else {
      tree->set_idle_ms(200);  // a key a moment ago
    }
    auto next = step();
    EXPECT_EQ(next.kind, capture::CaptureLoop::Wait::Idle);
    EXPECT_EQ(next.ns, c.pause_ms * 1'000'000);
    EXPECT_EQ(tree->batch_reads(), reads) << "nothing of the window is read meanwhile";
    EXPECT_EQ(count(), "1");
    tree->on_prefetch = nullptr;
    clock.advance_ms(c.pause_ms);
    tree->set_idle_ms(1500);
    step();
    EXPECT_GT(tree->batch_reads(), reads);
    // Stored at once although another read was stored under 5 s ago: for
    // a window just come to it is still the first.
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(raw.rows("SELECT content FROM events ORDER BY id DESC LIMIT 1"), std::vector<std::string>{later});
    const std::string watching = "now watching: Gedit";
    const size_t at = log.text().find(watching);
    EXPECT_EQ(at != std::string::npos, c.first_read);
    if (at != std::string::npos) {
      EXPECT_EQ(log.text().find(watching, at + 1), std::string::npos) << "said once";
    }
    EXPECT_EQ(log.text().find("read stopped") != std::string::npos, c.during);
    tree->set_idle_ms(60000);
  }
}

TEST_F(Engine, KeyOnScreenRefusesTheWindowUntilItIsLeft) {
  auto win = titled("AXWindow", "notes.txt");
  win->add(node("AXStaticText", "staging key AKIA4Q7ZKX2MRTB3WJ5N"));
  add_app(200, "Gedit", win);
  add_app(201, "Kate", titled("AXWindow", "other"))->add(node("AXStaticText", "harmless"));
  tree->set_front(200);
  vlog::Capture log;
  step();
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  EXPECT_EQ(rows("SELECT app_name FROM redactions"), (std::vector<std::string>{"Gedit"}));
  const std::string line = "on screen -- not reading this window until it is left";
  EXPECT_NE(log.text().find(line), std::string::npos);
  EXPECT_EQ(log.text().find("AKIA"), std::string::npos);
  auto reading = named("reading-now");
  ASSERT_FALSE(reading.empty());
  EXPECT_EQ(reading.back().payload["why"], "a key or password is on screen");
  EXPECT_EQ(reading.back().payload["reading"], false);
  EXPECT_TRUE(named("capture-log").empty());

  // Coming back to the same window: refused at once, no new line or row.
  clock.advance_ms(1000);
  step();
  EXPECT_EQ(rows("SELECT count(*) FROM redactions"), (std::vector<std::string>{"1"}));
  size_t first = log.text().find(line);
  EXPECT_EQ(log.text().find(line, first + 1), std::string::npos);

  // Leaving it forgets the refusal.
  tree->set_front(201);
  clock.advance_ms(1000);
  step();
  EXPECT_FALSE(loop->refused());
  EXPECT_EQ(rows("SELECT app_name FROM events"), (std::vector<std::string>{"Kate"}));
}

TEST_F(Engine, PasswordEntryOnScreenRefusesTheWindow) {
  auto win = titled("AXWindow", "Sign in");
  win->add(node("AXStaticText", "Welcome back"));
  win->add(node("AXSecureTextField"));
  add_app(300, "Gedit", win);
  tree->set_front(300);
  step();
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  EXPECT_EQ(rows("SELECT label FROM redactions"), (std::vector<std::string>{"password"}));
}

TEST_F(Engine, ExcludedAppsBanksAndOwnWindowsAreNeverRead) {
  storage::set_excluded_apps(*db, {"gedit"});
  auto plain = titled("AXWindow", "doc");
  plain->add(node("AXStaticText", "private text"));
  add_app(400, "Gedit", plain);
  auto bank = titled("AXWindow", "Bank");
  auto page = bank->add(node("AXWebArea"));
  page->url = "https://www.chase.com/accounts";
  page->add(node("AXStaticText", "Balance"));
  add_app(401, "Firefox", bank);
  auto own = titled("AXWindow", "Quillet");
  own->add(node("AXStaticText", "our own page"));
  add_app(kOwnPid, "Quillet", own);
  for (int pid : {400, 401, kOwnPid}) {
    tree->set_front(pid);
    clock.advance_ms(1000);
    step();
  }
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  auto reading = named("reading-now");
  ASSERT_FALSE(reading.empty());
  EXPECT_EQ(reading.back().payload["app"], "");
  EXPECT_EQ(reading.back().payload["reading"], true);
  EXPECT_EQ(guard->state(), guard::GuardState::Blinded) << "the bank page made the guard look away";
}

// xterm shows no accessibility tree: it is not read, and the log says so
// once however long it stays in front.
TEST_F(Engine, AnAppWithNoTreeIsSaidOnceAndNotRead) {
  auto win = titled("AXWindow", "ann@desk: ~");
  win->add(node("AXStaticText", "what a tree would hold"));
  add_app(420, "XTerm", win, "XTerm");
  tree->set_front(420);
  vlog::Capture log;
  for (int i = 0; i < 3; ++i) {
    clock.advance_ms(1000);
    step();
  }
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  EXPECT_EQ(tree->batch_reads(), 0u);
  const std::string said = "[capture] XTerm shows no accessibility tree -- its windows cannot be read";
  const std::string text = log.text();
  ASSERT_NE(text.find(said), std::string::npos) << text;
  EXPECT_EQ(text.find(said), text.rfind(said)) << text;
  auto reading = named("reading-now");
  ASSERT_FALSE(reading.empty());
  EXPECT_EQ(reading.back().payload["app"], "XTerm");
  EXPECT_EQ(reading.back().payload["reading"], false);
}

// A GTK 2 program started before accessibility was on shows its window but
// never joins the bus: named once it has stayed off the bus for ten
// seconds (a GTK 4 one joins a few looks after its window shows), listed
// for Settings until it joins, and not named again. The line says what a
// restart will do: nothing while the session hands new programs no bridge;
// for a Java program, nothing until Java's own bridge is on, which it says
// how to do. Off the bus an app goes by its window's class ("Gedit"), on it
// by its own name ("gedit"): joining takes it off the list either way.
TEST_F(Engine, AnAppOffTheBusIsNamedOnceAndListedUntilItJoins) {
  struct Case {
    const char* off_name;
    const char* on_name;
    bool bridged;  // the session's environment carries the toolkits' bridge
    const char* said;
    const char* exe = "/usr/bin/app";
  } cases[] = {
      {"qpdfview", "qpdfview", false,
       "[capture] qpdfview is not on the accessibility bus -- a GTK 2 program is read only once started where the "
       "session's environment carries GTK_MODULES with atk-bridge (under openbox, after the log-in that follows the "
       "Permissions step)"},
      {"Gedit", "gedit", true, "[capture] Gedit is not on the accessibility bus -- restart it to have it read"},
      {"JEdit", "jedit", true,
       "[capture] JEdit is not on the accessibility bus -- a Java program is read only once Java's "
       "accessibility bridge is on: install libatk-wrapper-java-jni, put "
       "assistive_technologies=org.GNOME.Accessibility.AtkWrapper in ~/.accessibility.properties, then start it again",
       "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"},
  };
  const char* had_modules = std::getenv("GTK_MODULES");
  const char* had_qt = std::getenv("QT_ACCESSIBILITY");
  const std::string modules = had_modules ? had_modules : "", qt = had_qt ? had_qt : "";
  int pid = 430;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.off_name);
    TempDir d;
    start_afresh(d);
    if (c.bridged) {
      setenv("GTK_MODULES", "gail:atk-bridge", 1);
      setenv("QT_ACCESSIBILITY", "1", 1);
    } else {
      unsetenv("GTK_MODULES");
      unsetenv("QT_ACCESSIBILITY");
    }
    ax::MemoryTree::App off;
    off.info = {.pid = ++pid, .name = c.off_name, .exe_path = c.exe};
    off.on_bus = false;
    tree->add_app(off);
    tree->set_front(pid);
    vlog::Capture log;
    for (int i = 0; i < 4; ++i) {
      clock.advance_ms(2000);
      step();
    }
    EXPECT_TRUE(capture::apps_off_bus().empty()) << "a program may join a few looks after its window shows";
    EXPECT_EQ(log.text().find("is not on the accessibility bus"), std::string::npos) << log.text();
    for (int i = 0; i < 3; ++i) {
      clock.advance_ms(2000);
      step();
    }
    const std::string text = log.text();
    ASSERT_NE(text.find(c.said), std::string::npos) << text;
    EXPECT_EQ(text.find(c.said), text.rfind(c.said)) << text;
    EXPECT_EQ(capture::apps_off_bus(), std::vector<std::string>{c.off_name});

    // Restarted, it joins: off the list, and the reading goes on.
    auto win = titled("AXWindow", "manual.pdf");
    win->add(node("AXStaticText", "Chapter one"));
    add_app(++pid, c.on_name, win);
    tree->set_front(pid);
    clock.advance_ms(1000);
    step();
    EXPECT_TRUE(capture::apps_off_bus().empty());
    EXPECT_EQ(log.text().find(c.said), log.text().rfind(c.said));
  }
  had_modules ? setenv("GTK_MODULES", modules.c_str(), 1) : unsetenv("GTK_MODULES");
  had_qt ? setenv("QT_ACCESSIBILITY", qt.c_str(), 1) : unsetenv("QT_ACCESSIBILITY");
}

// A window that names no process (a GL demo's, with no _NET_WM_PID) is said
// so once, by its class, and nothing is read.
TEST_F(Engine, AWindowWithNoProcessIsSaidOnce) {
  tree->set_front(std::nullopt);
  tree->set_front_without_process("Glxgears");
  vlog::Capture log;
  for (int i = 0; i < 4; ++i) {
    clock.advance_ms(2000);
    step();
  }
  const std::string said =
      "[capture] Glxgears names no process (its window has no _NET_WM_PID) -- its window cannot be read";
  const std::string text = log.text();
  ASSERT_NE(text.find(said), std::string::npos) << text;
  EXPECT_EQ(text.find(said), text.rfind(said)) << text;
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
}

// A Tk program has no accessibility tree at all, whatever started it: it
// is said so once, as xterm is, and never listed as off the bus.
TEST_F(Engine, ATkProgramIsNeverListedAsOffTheBus) {
  rig::Child tk;
  ASSERT_TRUE(tk.start({"python3", "-c", "import ctypes, time; ctypes.CDLL('libtk8.6.so'); time.sleep(60)"}, false));
  ASSERT_TRUE(rig::wait_until([&] { return processes::maps_library(tk.pid(), "libtk"); }, std::chrono::seconds(30))) << "no Tk loaded";
  ax::MemoryTree::App off;
  off.info = {.pid = tk.pid(), .name = "Wish"};
  off.on_bus = false;
  tree->add_app(off);
  tree->set_front(tk.pid());
  vlog::Capture log;
  for (int i = 0; i < 8; ++i) {
    clock.advance_ms(2000);
    step();
  }
  const std::string said = "[capture] Wish shows no accessibility tree -- its windows cannot be read";
  const std::string text = log.text();
  ASSERT_NE(text.find(said), std::string::npos) << text;
  EXPECT_EQ(text.find(said), text.rfind(said)) << text;
  EXPECT_EQ(text.find("not on the accessibility bus"), std::string::npos) << text;
  EXPECT_TRUE(capture::apps_off_bus().empty());
}

// After a read the loop waits for the window to change, whether the read
// stored something or found nothing beyond the app and title (a file
// manager's view that is not exposed): the app is not read on every pass.
TEST_F(Engine, NewWindowWakesQuicklyThreeTimes) {
  for (const char* text : {"text", "Gedit"}) {
    SCOPED_TRACE(text);
    TempDir d;
    start_afresh(d);
    auto win = titled("AXWindow", "doc");
    win->add(node("AXStaticText", text));
    add_app(500, "Gedit", win);
    tree->set_front(500);
    std::vector<int64_t> waits;
    for (int i = 0; i < 5; ++i) {
      const int64_t start = clock.mono_ns();
      auto next = loop->step(true);
      if (next.kind == capture::CaptureLoop::Wait::Channel) {
        waits.push_back((next.ns - start) / 1'000'000);
        loop->after_wait();
      }
      clock.advance_ms(31000);  // past the read pause
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{750, 750, 750, 15000, 15000}));
  }
}

TEST_F(Engine, BackgroundScanSwitchesOnFirstThenReadsSixWindowsAndStoresChangesOnly) {
  ax::MemoryTree::App slack;
  slack.info = {.pid = 600, .name = "Slack", .bundle_id = "Slack"};
  slack.element = node("AXApplication");
  std::vector<MemRef> texts;
  for (int i = 0; i < 7; ++i) {
    auto w = slack.element->add(titled("AXWindow", "channel " + std::to_string(i)));
    texts.push_back(w->add(node("AXStaticText", "message in channel " + std::to_string(i))));
  }
  tree->add_app(slack);
  capture::LoopParts parts{&app, tree, db, guard, nullptr, kOwnPid};
  capture::ScanState scan;
  capture::scan_background_windows(parts, scan, 0);
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  EXPECT_EQ(tree->web_switch_for_tests().at(600), true);
  capture::scan_background_windows(parts, scan, 0);
  EXPECT_EQ(rows("SELECT count(*) FROM events WHERE source_type = 'ax-bg'"), (std::vector<std::string>{"6"}));
  // Unchanged windows are not stored again, a changed one is; the seventh
  // window is left for a later scan.
  texts[0]->value = "a new message in channel 0";
  capture::scan_background_windows(parts, scan, 0);
  EXPECT_EQ(rows("SELECT window_title FROM events ORDER BY id DESC LIMIT 1"),
            (std::vector<std::string>{"channel 0"}));
  EXPECT_EQ(rows("SELECT count(*) FROM events WHERE window_title = 'channel 6'"), (std::vector<std::string>{"0"}));
  // The front app is never scanned.
  texts[6]->value = "changed while in front";
  capture::scan_background_windows(parts, scan, 600);
  EXPECT_EQ(rows("SELECT count(*) FROM events"), (std::vector<std::string>{"7"}));
}

TEST_F(Engine, EditorDocumentsUpToThreeHundredThousandBytesAreRead) {
  struct Case {
    size_t bytes;
    bool stored;
  } cases[] = {{300000, true}, {300001, false}};
  int pid = 800;
  for (const auto& c : cases) {
    const auto path = dir / ("notes " + std::to_string(c.bytes) + ".md");
    std::string body;
    while (body.size() < c.bytes) body += "Notes on the plan for next week. ";
    body.resize(c.bytes);
    storage_test::write_file(path, body);
    auto win = titled("AXWindow", path.filename().string());
    std::string url = "file://" + path.string();
    for (size_t p; (p = url.find(' ')) != std::string::npos;) url.replace(p, 1, "%20");
    win->document = url;
    add_app(pid, "Code", win);
    tree->set_front(pid++);
    clock.advance_ms(1000);
    step();
    auto got = rows("SELECT count(*) FROM events WHERE source_type = 'file' AND window_title = '" +
                    path.filename().string() + "'");
    EXPECT_EQ(got, (std::vector<std::string>{c.stored ? "1" : "0"})) << c.bytes;
  }
}

// One background app with one window, as the scan finds it.
void add_background_window(ax::MemoryTree& tree, int pid, const std::string& app_name, const std::string& title,
                           const std::string& text) {
  ax::MemoryTree::App a;
  a.info = {.pid = pid, .name = app_name, .bundle_id = app_name};
  a.element = node("AXApplication");
  a.element->add(titled("AXWindow", title))->add(node("AXStaticText", text));
  tree.add_app(a);
}

TEST_F(Engine, NewEventsOfFrontAndBackgroundWindowsAreQueuedForEmbedding) {
  add_app(100, "Firefox", chat_window());
  tree->set_front(100);
  step();
  const std::string embeds = "SELECT payload FROM jobs WHERE kind = 'embed_event' ORDER BY id";
  EXPECT_EQ(rows(embeds), (std::vector<std::string>{storage::embed_event_payload(1)}));
  // A recapture is no new event and queues nothing more.
  clock.advance_ms(31000);
  step();
  EXPECT_EQ(rows("SELECT recapture_count FROM events"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(rows(embeds).size(), 1u);

  add_background_window(*tree, 600, "Slack", "general", "lunch at noon on Friday?");
  capture::LoopParts parts{&app, tree, db, guard, nullptr, kOwnPid};
  capture::ScanState scan;
  capture::scan_background_windows(parts, scan, 100);  // switches web reading on first
  capture::scan_background_windows(parts, scan, 100);
  EXPECT_EQ(rows("SELECT source_type FROM events WHERE id = 2"), (std::vector<std::string>{"ax-bg"}));
  EXPECT_EQ(rows(embeds),
            (std::vector<std::string>{storage::embed_event_payload(1), storage::embed_event_payload(2)}));
}

// The office's first window is named for the suite before it has a class
// or title of its own; one that shows a sheet is stored as the suite's
// spreadsheet, and its work is no writing.
TEST_F(Engine, AnOfficeWindowIsNamedByTheDocumentItShows) {
  auto win = titled("AXWindow", "LibreOffice");
  auto sheet = win->add(titled("AXDocumentSpreadsheet", "Sheet1"))->add(titled("AXTable", "Sheet Sheet1"));
  sheet->add(node("AXCell", "Q3 budget"))->title = "A1";
  add_app(150, "LibreOffice Writer", win, "libreoffice-startcenter");
  tree->set_front(150);
  step();
  EXPECT_EQ(rows("SELECT app_name FROM events"), std::vector<std::string>{"LibreOffice Calc"});
  EXPECT_EQ(rows("SELECT source_app || '|' || kind FROM sessions"), std::vector<std::string>{"LibreOffice Calc|other"});
}

// A chat client's window that shows no conversation (its contact list
// with the first run's welcome text) is stored as what was on screen, but
// never filed as a conversation; its conversation window is.
TEST_F(Engine, AChatAppsContactListIsNoConversation) {
  auto buddies = titled("AXWindow", "Buddy List");
  auto list = buddies->add(node("AXScrollArea"))->add(node("AXOutline"));
  list->add(node("AXRow"))->add(node("AXCell", "bruno"));
  buddies->add(node("AXStaticText", "Welcome to Pidgin! You have no accounts enabled."));
  add_app(140, "Pidgin", buddies);
  tree->set_front(140);
  vlog::Capture log;
  step();
  const std::string filed = "SELECT count(*) FROM jobs WHERE kind = 'structure_event'";
  EXPECT_EQ(rows("SELECT window_title || '|' || structured FROM events"), std::vector<std::string>{"Buddy List|1"});
  EXPECT_EQ(rows(filed), std::vector<std::string>{"0"});
  EXPECT_NE(log.text().find("[capture] Pidgin: no conversation on screen -- not filed as one"), std::string::npos)
      << log.text();

  auto talk = titled("AXWindow", "bruno");
  auto panes = talk->add(node("AXSplitGroup"));
  panes->add(node("AXScrollArea"))->add(node("AXTextArea", "(12:01:02) bruno: could you send me the budget?"));
  panes->add(node("AXScrollArea"))->add(node("AXTextArea", ""));
  add_app(141, "Pidgin", talk);
  tree->set_front(141);
  clock.advance_ms(2000);
  step();
  EXPECT_EQ(rows(filed), std::vector<std::string>{"1"});
  EXPECT_NE(rows("SELECT payload FROM jobs WHERE kind = 'structure_event'")[0].find("\"sender\":\"bruno\""),
            std::string::npos);
}

// A chat client that brings up the conversation a new message opened while
// its window is read: the title read before the read still names the
// server's tab, the view read is the conversation's. What was read is
// filed under the title the window has once read, as a conversation with
// that person alone.
TEST_F(Engine, AConversationBroughtUpWhileReadIsFiledUnderTheTitleItCameWith) {
  auto win = titled("AXWindow", "Local");
  auto view = win->add(node("AXScrollArea"))->add(node("AXTextArea", "[12:01] <bruno> I'll send you the lease by Friday"));
  view->on_read = [&] { win->title = "bruno"; };
  win->add(node("AXTextField", ""))->editable = true;
  add_app(150, "konversation", win);
  tree->set_front(150);
  step();
  EXPECT_EQ(rows("SELECT window_title FROM events"), std::vector<std::string>{"bruno"});
  const auto jobs = rows("SELECT payload FROM jobs WHERE kind = 'structure_event'");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("\"sender\":\"bruno\""), std::string::npos) << jobs[0];
}

// A window that shows nothing but its app and title (a start page, a
// view whose content is not exposed yet) is no event, in front or behind,
// and nothing is embedded; the log line says why.
TEST_F(Engine, AReadWithNoTextBeyondTheAppAndTitleIsNotStored) {
  auto win = titled("AXWindow", "Inbox - Mail");
  win->add(node("AXStaticText", "Mail"));
  win->add(node("AXStaticText", "Inbox - Mail"));
  win->add(node("AXStaticText", "  "));
  add_app(300, "Mail", win);
  add_background_window(*tree, 600, "Slack", "general", "general");
  tree->set_front(300);
  vlog::Capture log;
  step();
  capture::LoopParts parts{&app, tree, db, guard, nullptr, kOwnPid};
  capture::ScanState scan;
  capture::scan_background_windows(parts, scan, 300);
  capture::scan_background_windows(parts, scan, 300);
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  EXPECT_TRUE(rows("SELECT id FROM jobs WHERE kind = 'embed_event'").empty());
  EXPECT_NE(log.text().find("[capture] Mail: nodes=4 fragments=0"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("no text beyond the app and title, not stored"), std::string::npos) << log.text();

  // The first line of its own is stored as usual.
  win->add(node("AXStaticText", "Lunch on Friday?"));
  clock.advance_ms(31000);
  step();
  EXPECT_EQ(rows("SELECT app_name FROM events"), (std::vector<std::string>{"Mail"}));
}

// A read of the same window that comes back with nothing but the app and
// title where the last one had text (a busy app, kept cells the app has
// replaced) leaves the last reading standing, once: the read after it,
// asked afresh, is taken as it comes, empty or with new text.
TEST_F(Engine, AShortReadOfTheSameWindowLeavesTheLastReadingStandingOnce) {
  auto win = titled("AXWindow", "Budget - Sheet");
  auto cell = win->add(node("AXStaticText", "Paint the dock on Friday"));
  add_app(300, "Sheet", win);
  tree->set_front(300);
  step();
  ASSERT_EQ(rows("SELECT count(*) FROM events"), (std::vector<std::string>{"1"}));
  vlog::Capture log;
  cell->value = " ";
  clock.advance_ms(31000);
  step();
  EXPECT_NE(log.text().find("[capture] Sheet: nodes=2 latency=0ms: the read came back short -- the last reading stands"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("not stored"), std::string::npos) << log.text();
  clock.advance_ms(31000);
  step();
  EXPECT_NE(log.text().find("no text beyond the app and title, not stored"), std::string::npos) << log.text();
  // Text again after an empty reading taken as it came: stored at once.
  cell->value = "Ferry timetable for Monday";
  clock.advance_ms(31000);
  step();
  EXPECT_EQ(rows("SELECT content FROM events ORDER BY id DESC LIMIT 1"),
            (std::vector<std::string>{"Ferry timetable for Monday"}));
  // A window first read empty is not held: nothing came before it.
  TempDir d;
  start_afresh(d);
  add_app(301, "Sheet", titled("AXWindow", "Empty - Sheet"));
  tree->set_front(301);
  vlog::Capture first;
  step();
  EXPECT_NE(first.text().find("no text beyond the app and title, not stored"), std::string::npos) << first.text();
}

// Only an address on the web leads the stored text: a mail app's message
// page is addressed by its mailbox, which no one can open outside the app,
// and is stored without it, in front and behind.
TEST_F(Engine, AMailMessageIsStoredWithoutItsMailboxAddressInFrontAndBehind) {
  const std::string inbox = "mailbox:///home/ana/.thunderbird/x.default/Mail/Local%20Folders/Inbox?number=7";
  auto win = titled("AXWindow", "Budget deck - Mozilla Thunderbird");
  auto page = win->add(node("AXGroup"))->add(node("AXWebArea"));
  page->url = inbox;
  page->add(node("AXStaticText", "Could you send the deck by Thursday?"));
  add_app(300, "Thunderbird", win);
  tree->set_front(300);
  step();

  ax::MemoryTree::App evolution;
  evolution.info = {.pid = 600, .name = "Evolution", .bundle_id = "Evolution"};
  evolution.element = node("AXApplication");
  auto behind = evolution.element->add(titled("AXWindow", "Lunch - Evolution"))->add(node("AXWebArea"));
  behind->url = "mailbox:///home/ana/.local/share/evolution/mail/local/Inbox?number=2";
  behind->add(node("AXStaticText", "Lunch on Friday at noon?"));
  tree->add_app(evolution);
  capture::LoopParts parts{&app, tree, db, guard, nullptr, kOwnPid};
  capture::ScanState scan;
  capture::scan_background_windows(parts, scan, 300);
  capture::scan_background_windows(parts, scan, 300);

  EXPECT_EQ(rows("SELECT source_type || ' ' || content || ' ' || coalesce(page_url, '-') FROM events ORDER BY id"),
            (std::vector<std::string>{
                "ax Could you send the deck by Thursday? -",
                "ax-bg Lunch on Friday at noon? -",
            }));
}

TEST_F(Engine, AReadWhoseTextCouldNotBeCheckedIsNotStored) {
  auto win = titled("AXWindow", "notes.txt");
  win->add(node("AXStaticText", "Deploy notes for Priya"));
  add_app(300, "Gedit", win);
  add_background_window(*tree, 600, "Slack", "general", "lunch at noon on Friday?");
  tree->set_front(300);
  capture::LoopParts parts{&app, tree, db, guard, nullptr, kOwnPid};
  capture::ScanState scan;
  vlog::Capture log;
  {
    testsupport::MatchLimit limit;
    step();
    capture::scan_background_windows(parts, scan, 300);
    capture::scan_background_windows(parts, scan, 300);
  }
  EXPECT_TRUE(rows("SELECT id FROM events").empty());
  EXPECT_TRUE(rows("SELECT id FROM jobs WHERE kind = 'embed_event'").empty());
  EXPECT_EQ(rows("SELECT label, app_name FROM redactions GROUP BY label, app_name ORDER BY min(id)"),
            (std::vector<std::string>{"could not be checked|Gedit", "could not be checked|Slack"}));
  EXPECT_TRUE(named("capture-log").empty());
  const std::string out = log.text();
  EXPECT_NE(out.find("[capture] Gedit: not stored -- its text could not be checked"), std::string::npos) << out;
  EXPECT_NE(out.find("[capture] Slack: not stored -- its text could not be checked"), std::string::npos) << out;
  EXPECT_NE(out.find("[scrub] a text could not be checked: the pattern "), std::string::npos) << out;
  EXPECT_EQ(out.find("Priya"), std::string::npos) << out;
  EXPECT_EQ(out.find("lunch"), std::string::npos) << out;

  // Within PCRE2's own limit the next read stores the window as usual.
  clock.advance_ms(31000);
  step();
  EXPECT_EQ(rows("SELECT app_name, content FROM events"), (std::vector<std::string>{"Gedit|Deploy notes for Priya"}));
}

TEST(ChatMessagesHandOn, ACapturedEventHandedOnIsQueuedForEmbedding) {
  TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", test_key());
  auto [again, id] = storage::insert_event(db, "Mousepad", std::nullopt, std::string_view("notes.txt"), "ax",
                                           "Plan for Friday", "hash-1", 15, 0, 0, 0.0);
  ASSERT_FALSE(again);
  capture::file_chat_messages(db, id, "Mousepad", std::string("notes.txt"), "ax", {}, {}, std::nullopt,
                              std::nullopt, 1'700'000'000'000);
  RawDb raw(dir / "vellory.db");
  EXPECT_EQ(raw.rows("SELECT kind, payload, status FROM jobs WHERE kind = 'embed_event'"),
            (std::vector<std::string>{"embed_event|" + storage::embed_event_payload(id) + "|queued"}));
}

// Many signals before the loop takes one (a burst of focus and name
// events while a person types) wake it once: counted, they kept it reading
// an unchanged window long after the typing stopped.
TEST(WakeChannel, SignalsSentBeforeTheLoopTakesOneWakeItOnce) {
  capture::WakeChannel wake;
  for (int i = 0; i < 50; ++i) wake.send();
  const auto& clock = vclock::get();
  EXPECT_TRUE(wake.wait_until(clock.mono_ns() + 1'000'000'000));
  // Nothing left to take: a deadline already past ends the wait at once.
  EXPECT_FALSE(wake.wait_until(clock.mono_ns()));
  // A signal after the wake is a new one.
  wake.send();
  EXPECT_TRUE(wake.wait_until(clock.mono_ns()));
  wake.close();
  wake.send();
  EXPECT_FALSE(wake.wait_until(clock.mono_ns()));
}

TEST(CaptureEngineStart, StartsOneLoopAndTheEventThreadUnlessSwitchedOff) {
  for (const char* setting : {"", "false"}) {
    TempDir dir;
    auto db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", test_key()));
    if (*setting) db->set_string_setting("event_driven_capture_enabled", setting);
    shell::HeadlessApp app;
    app.registry().manage(db);
    app.registry().manage(std::make_shared<guard::PrivacyGuard>());
    auto tree = std::make_shared<ax::MemoryTree>();
    auto win = titled("AXWindow", "doc");
    win->add(node("AXStaticText", "text"));
    ax::MemoryTree::App a;
    a.info = {.pid = 700, .name = "Gedit"};
    a.element = node("AXApplication");
    a.element->add(win);
    a.focused = win;
    tree->add_app(a);
    tree->set_front(700);
    vlog::Capture log;
    {
      capture::CaptureEngine engine(tree);
      engine.start(app);
      engine.start(app);
      ASSERT_TRUE(engine.running()->load());
      // The event thread subscribes to the front app's notifications.
      const bool event_thread = *setting == '\0';
      for (int i = 0; i < 100 && tree->watched_pid() != 700 && event_thread; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(tree->watched_pid() == 700, event_thread) << setting;
      for (int i = 0; i < 200 && log.text().find("now watching: Gedit") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string out = log.text();
    size_t started = 0;
    for (size_t p = out.find("[capture] engine started"); p != std::string::npos;
         p = out.find("[capture] engine started", p + 1))
      ++started;
    EXPECT_EQ(started, 1u);
    EXPECT_NE(out.find("[capture] now watching: Gedit (pid 700)"), std::string::npos);
    EXPECT_NE(out.find("[capture] engine stopped"), std::string::npos);
  }
}

TEST(CaptureEngineStart, OffAndOnAgainQuicklyLeavesOneLoop) {
  TempDir dir;
  auto db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", test_key()));
  shell::HeadlessApp app;
  app.registry().manage(db);
  app.registry().manage(std::make_shared<guard::PrivacyGuard>());
  auto tree = std::make_shared<ax::MemoryTree>();
  vlog::Capture log;
  auto count = [&log](const std::string& what) {
    const std::string out = log.text();
    size_t n = 0;
    for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
    return n;
  };
  {
    capture::CaptureEngine engine(tree);
    engine.start(app);
    auto first = engine.running();
    first->store(false);  // the observation switch, as its command does
    engine.start(app);    // switched on again before the first loop noticed
    EXPECT_FALSE(first->load());
    EXPECT_TRUE(engine.running()->load());
    // The first loop still ends although the engine runs again.
    for (int i = 0; i < 500 && (count("[capture] engine stopped") < 1 || count("[capture] engine started") < 2); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(count("[capture] engine stopped"), 1u);
    EXPECT_EQ(count("[capture] engine started"), 2u);
  }
  EXPECT_EQ(count("[capture] engine stopped"), 2u);
}

// Without a display nothing can be read, but the loop's upkeep still runs
// every 30 s on the process clock: a headless start purges what is past
// the retention.
TEST(CaptureEngineStart, WithoutADisplayTheUpkeepStillPurges) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  std::optional<std::string> display;
  if (const char* d = std::getenv("DISPLAY")) display = d;
  unsetenv("DISPLAY");
  TempDir dir;
  auto db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", test_key()));
  db->set_string_setting("auto_purge_enabled", "true");
  db->set_int_setting("retention_days", 1);
  {
    RawDb raw(dir / "vellory.db");
    raw.exec(fmt::format("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) "
                         "VALUES (1, {}, 'Notes', 'ax', 'old', 'h1', 3), (2, {}, 'Notes', 'ax', 'new', 'h2', 3)",
                         clock.now_ms() - 30 * 86'400'000LL, clock.now_ms() - 3'600'000));
  }
  shell::HeadlessApp app;
  app.registry().manage(db);
  app.registry().manage(std::make_shared<guard::PrivacyGuard>());
  vlog::Capture log;
  auto said = [&log](const std::string& what) {
    for (int i = 0; i < 200 && log.text().find(what) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return log.text().find(what) != std::string::npos;
  };
  {
    capture::CaptureEngine engine;  // opens the session's bus: there is no display
    engine.start(app);
    ASSERT_TRUE(said("[capture] engine not started: no X display")) << log.text();
    EXPECT_TRUE(engine.running()->load());
    clock.advance_ms(31'000);
    EXPECT_TRUE(said("[capture] auto-purge: removed 1 event(s) older than 1d")) << log.text();
  }
  EXPECT_EQ(RawDb(dir / "vellory.db").rows("SELECT content FROM events"), std::vector<std::string>{"new"});
  EXPECT_EQ(db->get_int_setting("last_purge_ts", 0), clock.now_ms());
  EXPECT_EQ(log.text().find("[capture] engine started"), std::string::npos);
  if (display) setenv("DISPLAY", display->c_str(), 1);
  vclock::install(nullptr);
}

// The maintenance pass's repairs reach past the store: a call whose roster
// was repaired in the last 72 h is summarised again, and a loop dismissed
// as a banner's copy of a group line leaves the overnight report.
TEST_F(Engine, RepairsResummariseRecentCallsAndForgetDismissedLoops) {
  capture::set_hooks({.forget_in_report = dream::forget_task_in_report});
  const int64_t now = clock.now_ms();
  {
    RawDb raw(dir / "vellory.db");
    raw.exec(fmt::format(
        "INSERT INTO meeting_notes (id, service, started_at, ended_at, participants, summary) VALUES "
        "('recent', 'Zoom', {0}, {1}, 'ANA\nana', 'old'), ('stale', 'Zoom', {2}, {3}, 'Bo\nbo', 'old'), "
        "('fine', 'Zoom', {0}, {1}, 'Cy', 'kept')",
        now - 7'200'000, now - 3'600'000, now - 4 * 86'400'000 - 3'600'000, now - 4 * 86'400'000));
    raw.exec("INSERT INTO conversations (id, app_name, thread_key, title, message_count, created_at, updated_at, "
             "last_message_at, is_group) VALUES ('group', 'WhatsApp', 'kg', 'Family', 1, 1, 1, 1, 1), "
             "('ana', 'WhatsApp', 'ka', 'Ana', 1, 1, 1, 1, 0)");
    raw.exec("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) VALUES "
             "(1, 1, 'WhatsApp', 'notification', 'banner', 'h1', 1)");
    raw.exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, "
                         "source_event_id) VALUES ('group', 'Ana', 'incoming', 'dinner at eight tonight', 'g', {0}, "
                         "NULL), ('ana', 'Ana', 'incoming', 'dinner at eight tonight', 'a', {1}, 1)",
                         now - 60'000, now));
    raw.exec("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
             "updated_at, kind, status, source_event_id) VALUES ('copy', 'Reply to Ana', 'WhatsApp', 's', 'high', "
             "1, 1, 'reply', 'open', 1), ('keep', 'Send the deck', 'Mail', 's', 'high', 1, 1, 'task', 'open', "
             "NULL)");
  }
  const auto left = [](const char* id) {
    return nlohmann::json{{"task_id", id}, {"title", "t"}, {"reason", "r"}, {"why", "w"}, {"chat_id", nullptr}};
  };
  db->set_string_setting("dream_report", nlohmann::json{{"started_at", 1},
                                                        {"ended_at", 2},
                                                        {"made", nlohmann::json::array()},
                                                        {"left", {left("copy"), left("keep")}},
                                                        {"seen", false}}
                                             .dump());
  clock.advance_ms(31'000);
  step();
  capture::set_hooks({});

  EXPECT_EQ(rows("SELECT id || ':' || COALESCE(summary, '-') FROM meeting_notes ORDER BY id"),
            (std::vector<std::string>{"fine:kept", "recent:-", "stale:old"}));
  EXPECT_EQ(rows("SELECT kind || ' ' || payload FROM jobs WHERE kind = 'summarise_meeting'"),
            std::vector<std::string>{R"(summarise_meeting {"id":"recent"})"});
  EXPECT_EQ(rows("SELECT status FROM tasks WHERE id = 'copy'"), std::vector<std::string>{"dismissed"});
  const auto report = dream::report(*db);
  ASSERT_EQ(report.left.size(), 1u);
  EXPECT_EQ(report.left[0].task_id, "keep");
}

TEST(CaptureHelpers, PureRules) {
  EXPECT_EQ(capture::read_pause(0, 100'000'000), 1'500'000'000);  // at least 1.5 s
  EXPECT_EQ(capture::read_pause(0, 10'000'000'000), 30'000'000'000);  // at most 30 s
  EXPECT_EQ(capture::read_pause(2'000'000'000, 1'000'000'000), 3'000'000'000);
  EXPECT_EQ(capture::read_pause(6'000'000'000, 1'000'000'000), std::nullopt);
  // Typed into since: 5 s after the last read.
  EXPECT_EQ(capture::typed_read_pause(2'000'000'000), 3'000'000'000);
  EXPECT_EQ(capture::typed_read_pause(5'000'000'000), std::nullopt);
  EXPECT_NE(capture::texts_hash({"ab", "c"}), capture::texts_hash({"a", "bc"}));
  EXPECT_EQ(capture::distinct_texts({"a", "b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
  // A sender line seen before stays where a new message follows it.
  EXPECT_EQ(capture::distinct_texts({"Ada Byron", "Can you send it?", "Me", "Yes, today.", "Ada Byron", "Great.",
                                     "Ada Byron", "Me"}),
            (std::vector<std::string>{"Ada Byron", "Can you send it?", "Me", "Yes, today.", "Ada Byron", "Great."}));
  EXPECT_EQ(capture::is_x_site("https://www.x.com/jack/status/1?s=2#x"), "/jack/status/1");
  EXPECT_EQ(capture::is_x_site("https://twitter.com/"), "");
  EXPECT_EQ(capture::is_x_site("https://xerox.com/"), std::nullopt);
  EXPECT_EQ(capture::is_linkedin_site("ftp://linkedin.com/in/x"), std::nullopt);
  EXPECT_EQ(capture::watch_key(7, std::nullopt, "u"), "7||u");
  auto doc = capture::sensitive_on_screen({"hello"}, std::nullopt, true);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->second, "a key or password is on screen");
  EXPECT_FALSE(capture::sensitive_on_screen({"hello", "world"}, std::nullopt));
}

}  // namespace
