#pragma once
// A command test bench: a window-less shell holding a real encrypted
// database in a temporary folder, a registry, synchronous calls, and the
// events the commands emit.
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app/headless_shell.h"
#include "app/service_hooks.h"
#include "commands/registry.h"
#include "core/db_lock.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/fresh_egress.h"

namespace command_test {

using commands::json;
using commands::Reply;

class CommandFixture : public ::testing::Test {
 public:
  CommandFixture() {
    testsupport::drop_queued_egress();
    // The window shell's calls, as start-up hands them to the commands.
    app_hooks::set_shell_hooks();
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
  }

  // Starts listening for `event`; every payload sent afterwards is kept.
  void record(const std::string& event) {
    app.listen(event, [this, event](const json& payload) {
      std::lock_guard lock(mu_);
      events_.emplace_back(event, payload);
    });
  }
  std::vector<json> emitted(const std::string& event) const {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }

  // One call through the registry, waited for.
  Reply call(const std::string& name, const std::string& args_text = "{}") {
    auto args = commands::parse_args(args_text);
    EXPECT_TRUE(args) << args_text;
    if (!args) return {};
    std::promise<Reply> p;
    auto f = p.get_future();
    reg.invoke(app, commands::Call{name, std::move(*args), "main"}, [&p](Reply r) { p.set_value(std::move(r)); });
    return f.get();
  }
  // The result of a call that must succeed, parsed.
  json ok(const std::string& name, const std::string& args_text = "{}") {
    Reply r = call(name, args_text);
    EXPECT_TRUE(r.ok) << name << " rejected: " << r.message();
    return r.ok ? json::parse(r.text) : json();
  }
  // The rejection text of a call that must fail.
  std::string rejected(const std::string& name, const std::string& args_text = "{}") {
    Reply r = call(name, args_text);
    EXPECT_FALSE(r.ok) << name << " succeeded with " << r.text;
    return r.ok ? std::string() : r.message();
  }

  // Raw SQL on the test's database: seeding rows, and reading one cell
  // ("<none>" when the query gives no row or fails).
  void exec(const std::string& sql) {
    auto guard = db_lock::lock(db->db());
    ASSERT_EQ(sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  std::string one(const std::string& sql) {
    auto guard = db_lock::lock(db->db());
    auto r = storage::sql::query_text(guard.conn(), sql);
    return r && *r ? **r : "<none>";
  }

  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  commands::Registry reg;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
};

}  // namespace command_test
