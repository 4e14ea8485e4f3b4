// A chat banner through the real program: a private session bus with its
// own keyring and the mock notification daemon, a WhatsApp banner posted
// with gdbus, and the reply loop it leaves once the model says it needs an
// answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/child.h"
#include "memory/vector_store.h"
#include "platform/child_process.h"
#include "support/spawn.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/own_process.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;
using testsupport::spawn_and_read_line;
using testsupport::spawn_daemon;
using testsupport::stop_daemon;
using testsupport::wait_for_name;

class BannerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::ran_in_own_process()) return;
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) old_address = old;
    else GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    const std::string address = spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, daemon);
    ASSERT_FALSE(address.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // A throwaway keyring on this bus, unlocked with a passphrase of its own.
    const std::string data = (home.root() / "keyring").string();
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    keyring = spawn_daemon({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                    "pass-" + std::to_string(getpid()) + "\n");
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(wait_for_name("org.freedesktop.secrets"));
    mock = spawn_daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
    // The capture engine, which switches the privacy guard on, needs a
    // display to start.
    const std::string display = spawn_and_read_line({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, xvfb);
    ASSERT_FALSE(display.empty());
    if (const char* d = getenv("DISPLAY")) old_display = d;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    ASSERT_TRUE(wait_for_name("org.freedesktop.Notifications"));
  }
  void TearDown() override {
    child.reset();
    stop_daemon(mock);
    stop_daemon(xvfb);
    if (old_display) setenv("DISPLAY", old_display->c_str(), 1);
    else unsetenv("DISPLAY");
    stop_daemon(keyring);
    stop_daemon(daemon);
    if (old_address) setenv("DBUS_SESSION_BUS_ADDRESS", old_address->c_str(), 1);
  }
  testsupport::TempHome home;
  std::optional<std::string> old_address;
  pid_t daemon = -1, keyring = -1, mock = -1, xvfb = -1;
  std::optional<std::string> old_display;
  std::optional<Child> child;
};

TEST_F(BannerProgram, AWhatsAppAskBecomesAReplyLoop) {
  if (testsupport::ran_in_own_process()) return;
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.route("/v1/embeddings", "embedding", testsupport::one_unit_vector(vector_store::kWidth));
  model.route("/v1/chat/completions", "needs_reply",
              Reply::json(200, chat_reply(R"({"needs_reply": true, "why": "Ana asks for the deck."})")));
  model.route("/v1/chat/completions", "extraction", Reply::json(200, chat_reply(R"({"tasks": []})")));
  model.route("/v1/chat/completions", "resolution", Reply::json(200, chat_reply(R"({"resolved": []})")));
  model.route("/v1/chat/completions", "is_broadcast", Reply::json(200, chat_reply(R"({"broadcast": false})")));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  child.emplace(std::vector<std::string>{"--headless"},
                std::vector<std::string>{"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-banner",
                                         "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child->wait_for(R"(\+\d+ ms setup ends)");
  child->wait_for(R"(\[notifications\] watcher started)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  EventStream events(port, token);

  // The watcher listens from its first poll on; post until it has the banner.
  auto posted = child_process::run(
      "gdbus", {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "--", "WhatsApp",
                "0", "", "Ana", "can you send the deck?", "[]", "{}", "5000"});
  ASSERT_TRUE(posted && posted->exit_code == 0) << (posted ? posted->err : posted.error());
  child->wait_for(R"(\[notifications\] WhatsApp: banner from .* via WhatsApp)");
  events.read_until("tasks-changed", std::chrono::seconds(90));
  EXPECT_EQ(child->stop(SIGTERM), 0) << child->output();
  child.reset();

  auto db = storage::Storage::open();
  int notifications = 0;
  for (const auto& e : storage::list_events(db, 20))
    if (e.source_type == "notification") {
      ++notifications;
      EXPECT_EQ(e.content, "Ana: can you send the deck?");
      EXPECT_EQ(e.app_name, "WhatsApp");
    }
  EXPECT_EQ(notifications, 1);
  std::vector<std::string> open;
  for (const auto& t : storage::list_tasks(db))
    if (t.status == "open") open.push_back(t.kind + " " + t.contact.value_or("-"));
  EXPECT_EQ(open, std::vector<std::string>{"reply Ana"});
}

}  // namespace
