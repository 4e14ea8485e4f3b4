#pragma once
// The shared tools against a real store and vector index, a loopback model
// server with a key, a set clock, a typed chat whose request is recorded,
// and a simple hit writer in place of the Ask's.
#include <string>

#include <fmt/format.h>

#include "assistant/consent.h"
#include "assistant/memory_tools.h"
#include "core/db_lock.h"
#include "memory/memory_fixture.h"
#include "models/openai.h"
#include "storage/sql.h"

namespace tools_test {

class ToolsTest : public memory_test::MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    consent::reset_for_tests();
    memory_tools::set_command_hooks({[](const memory_search::MemoryHit& h, size_t n, const std::vector<std::string>&,
                                        size_t, bool) { return fmt::format("#{} {}", n, h.key()); },
                                     nullptr});
    previous_chat = openai::replace_current_chat("chat-1");
  }
  void TearDown() override {
    openai::restore_current_chat(previous_chat);
    memory_tools::set_command_hooks({});
    consent::reset_for_tests();
    MemoryTest::TearDown();
  }
  std::string run(std::string_view name, const nlohmann::json& args,
                  memory_tools::Caller caller = memory_tools::Caller::Ask) {
    return memory_tools::run_tool(store, vectors, name, args, memory_test::kNow, caller);
  }
  void sql(const std::string& statement) {
    auto g = db_lock::lock(store.db());
    ASSERT_TRUE(storage::sql::exec(g.conn(), statement.c_str())) << statement;
  }
  std::string one(const std::string& query) {
    auto g = db_lock::lock(store.db());
    auto rows = storage::held::column_texts(g.conn(), query);
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
  }
  void person(const std::string& id, const std::string& name) {
    sql(fmt::format("INSERT INTO people (id, display_name, created_at) VALUES ('{}', '{}', 1)", id, name));
  }
  int64_t said(const std::string& request) { return consent::record_user_turn("chat-1", request, memory_test::kNow); }

  std::optional<std::string> previous_chat;
};

}  // namespace tools_test
