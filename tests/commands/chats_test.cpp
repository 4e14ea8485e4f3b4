// The chat list commands over the registry and a real database.
#include "commands/chats.h"

#include "core/clock.h"
#include "core/db_lock.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;
using command_test::Reply;

constexpr int64_t kNow = 1'700'000'000'000;

struct Session {
  std::string title, kind, source_app, status;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
};

struct ChatCommands : command_test::CommandFixture {
  vclock::ManualClock clock{kNow};
  ChatCommands() {
    vclock::install(&clock);
    commands::register_chats(reg);
    record("chats-changed");
  }
  ~ChatCommands() override { vclock::install(nullptr); }

  void exec(const char* batch) {
    auto guard = db_lock::lock(db->db());
    auto r = storage::sql::exec(guard.conn(), batch);
    ASSERT_TRUE(r) << r.error();
  }
  void add_turn(const std::string& session_id) {
    auto guard = db_lock::lock(db->db());
    auto st = storage::sql::prepare(guard.conn(),
                                    "INSERT INTO session_turns (session_id, turn_index, speaker, text, created_at) "
                                    "VALUES (?1, 0, 'user', 'hello', 1)");
    ASSERT_TRUE(st);
    st->bind(1, session_id);
    ASSERT_TRUE(st->run());
  }
  int64_t count(const char* table, const std::string& column, const std::string& id) {
    auto guard = db_lock::lock(db->db());
    auto st = storage::sql::prepare(guard.conn(), fmt::format("SELECT COUNT(*) FROM {} WHERE {} = ?1", table, column));
    st->bind(1, id);
    st->step();
    return st->int64(0);
  }
  std::optional<Session> session(const std::string& id) {
    auto guard = db_lock::lock(db->db());
    auto st = storage::sql::prepare(
        guard.conn(), "SELECT title, kind, source_app, status, started_at, ended_at FROM sessions WHERE id = ?1");
    st->bind(1, id);
    if (st->step() != SQLITE_ROW) return std::nullopt;
    Session s{*st->text(0), *st->text(1), *st->text(2), *st->text(3), st->int64(4), std::nullopt};
    if (!st->is_null(5)) s.ended_at = st->int64(5);
    return s;
  }
  // A chat with one turn, started and last active at the given times.
  std::string chat(int64_t started, std::optional<int64_t> ended, const std::string& title = "t") {
    auto id = storage::open_session(*db, "Quillet", "chat", started);
    EXPECT_TRUE(id);
    if (ended) storage::close_session(*db, *id, *ended);
    storage::update_session_title(*db, *id, title);
    add_turn(*id);
    return *id;
  }
};

TEST_F(ChatCommands, StartedChatIsEmptyAndUnlistedUntilItsFirstTurn) {
  json reply = ok("start_chat");
  ASSERT_TRUE(reply.is_string());
  const std::string id = reply.get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  auto s = session(id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title, "New chat");
  EXPECT_EQ(s->kind, "chat");
  EXPECT_EQ(s->source_app, "Quillet");
  EXPECT_EQ(s->status, "assisted");
  EXPECT_EQ(s->started_at, kNow);
  EXPECT_EQ(s->ended_at, kNow);
  EXPECT_EQ(ok("list_chats"), json::array());
  EXPECT_TRUE(emitted("chats-changed").empty());

  add_turn(id);
  Reply r = call("list_chats");
  EXPECT_EQ(r.text, fmt::format(R"([{{"id":"{}","title":"New chat","started_at":{},"updated_at":{}}}])",
                                id, kNow, kNow));
  EXPECT_NE(ok("start_chat"), reply);
}

TEST_F(ChatCommands, ListIsNewestActivityFirstAndHoldsOnlyChats) {
  const std::string old_open = chat(1000, std::nullopt, "open since 1000");
  const std::string late = chat(500, 5000, "active at 5000");
  const std::string mid = chat(3000, std::nullopt, "open since 3000");
  auto voice = storage::open_session(*db, "Nimbo Voice", "voice", 9000);
  add_turn(*voice);
  json list = ok("list_chats");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], late);
  EXPECT_EQ(list[0]["started_at"], 500);
  EXPECT_EQ(list[0]["updated_at"], 5000);
  EXPECT_EQ(list[1]["id"], mid);
  EXPECT_EQ(list[1]["updated_at"], 3000);
  EXPECT_EQ(list[2]["id"], old_open);

  for (int i = 0; i < 60; ++i) chat(10'000 + i, std::nullopt);
  list = ok("list_chats");
  ASSERT_EQ(list.size(), 60u);
  EXPECT_EQ(list[0]["updated_at"], 10'059);
  EXPECT_EQ(list[59]["updated_at"], 10'000);
}

TEST_F(ChatCommands, RenameTrimsCutsAndTellsTheWindows) {
  const std::string id = chat(1000, 2000, "before");
  const std::string hundred_letters = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += i < 80 ? "é" : "x";
    return s;
  }();
  struct Case {
    std::string title;
    std::string stored;
    bool event;
  } cases[] = {
      {"  Budget review \n", "Budget review", true},
      {hundred_letters, hundred_letters.substr(0, 160), true},  // 80 two-byte letters
      {"   ", hundred_letters.substr(0, 160), false},
      {"\u3000\t", hundred_letters.substr(0, 160), false},
  };
  size_t events = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ok("rename_chat", json{{"chatId", id}, {"title", c.title}}.dump()), nullptr);
    EXPECT_EQ(session(id)->title, c.stored) << c.title;
    if (c.event) ++events;
    EXPECT_EQ(emitted("chats-changed"), std::vector<json>(events, nullptr)) << c.title;
  }
  // The id is not looked up first: an unknown one changes no row yet
  // still tells the windows.
  ok("rename_chat", R"({"chatId": "no-such-chat", "title": "x"})");
  EXPECT_EQ(emitted("chats-changed").size(), events + 1);
  EXPECT_EQ(rejected("rename_chat", R"({"chatId": "x"})"),
            "invalid args `title` for command `rename_chat`: command rename_chat missing required key title");
}

TEST_F(ChatCommands, DeleteRemovesOnlyChatsWithTheirTurns) {
  const std::string id = chat(1000, 2000);
  add_turn(id);
  auto voice = storage::open_session(*db, "Nimbo Voice", "voice", 3000);
  add_turn(*voice);

  EXPECT_EQ(ok("delete_chat", json{{"chatId", *voice}}.dump()), false);
  EXPECT_EQ(ok("delete_chat", R"({"chatId": "no-such-chat"})"), false);
  EXPECT_TRUE(emitted("chats-changed").empty());
  EXPECT_TRUE(session(*voice));
  EXPECT_EQ(count("session_turns", "session_id", *voice), 1);

  EXPECT_EQ(ok("delete_chat", json{{"chatId", id}}.dump()), true);
  EXPECT_FALSE(session(id));
  EXPECT_EQ(count("session_turns", "session_id", id), 0);
  EXPECT_EQ(emitted("chats-changed"), std::vector<json>{nullptr});
  EXPECT_EQ(ok("delete_chat", json{{"chatId", id}}.dump()), false);
  EXPECT_EQ(emitted("chats-changed").size(), 1u);
}

TEST_F(ChatCommands, DeleteThatCannotFinishKeepsTheWholeChat) {
  const std::string id = chat(1000, 2000);
  // A refused session delete must not leave the chat without its turns.
  exec("CREATE TRIGGER keep_sessions BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(ok("delete_chat", json{{"chatId", id}}.dump()), false);
  EXPECT_TRUE(session(id));
  EXPECT_EQ(count("session_turns", "session_id", id), 1);
  EXPECT_TRUE(emitted("chats-changed").empty());
}

TEST_F(ChatCommands, StartFailsWhenTheChatCannotBeStored) {
  exec("CREATE TRIGGER no_sessions BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_EQ(rejected("start_chat"), "could not start a new chat");
}

// The quick-ask box hands its chat to the main window, built or not; the
// pages hear where to go and which chat to open.
TEST_F(ChatCommands, OpeningAChatInTheMainWindowTellsThePages) {
  record("navigate");
  record("open-chat");
  EXPECT_EQ(ok("hide_quick_ask"), json());
  EXPECT_EQ(ok("open_chat_in_main", R"({"chatId":"chat-7"})"), json());
  ASSERT_TRUE(app.create_window({.label = "quickask", .page = "quickask.html", .visible = true}));
  EXPECT_EQ(ok("open_chat_in_main", R"({"chatId":"chat-8"})"), json());
  EXPECT_EQ(emitted("navigate"), (std::vector<json>{"today", "today"}));
  EXPECT_EQ(emitted("open-chat"), (std::vector<json>{"chat-7", "chat-8"}));
  EXPECT_FALSE(rejected("open_chat_in_main").empty());
}

TEST_F(ChatCommands, OpeningAViewOfTheMainWindowTellsThePages) {
  record("navigate");
  EXPECT_EQ(ok("open_main_view", R"({"view":"loops"})"), json());
  EXPECT_EQ(ok("open_main_view", R"({"view":"memory"})"), json());
  EXPECT_EQ(emitted("navigate"), (std::vector<json>{"loops", "memory"}));
  EXPECT_FALSE(rejected("open_main_view").empty());
}

}  // namespace
