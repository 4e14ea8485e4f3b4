// The app side of memory sharing on any bytes: each line of the input is a
// request the socket read, answered against a real store (a few loops and
// captures in a temporary folder) and a real vector index. No crash, and
// every answer is one JSON object line: {"ok":true,"policy":...} with its
// data or text, or {"ok":false,"error":...} and nothing else. The export
// policy comes from the input's length, so every policy is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "assistant/mcp_socket.h"
#include "memory/vector_store.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "tests/fuzz/check.h"

namespace {

namespace fs = std::filesystem;

struct World {
  fs::path dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
};

World* g_world = nullptr;

void seed(const storage::Storage& db) {
  for (int i = 0; i < 3; ++i) {
    storage::NewTask t;
    t.at = 1'700'000'000'000 + i;
    t.description = fmt::format("Call Ann on +1 415 555 {:04} about the lease", 1000 + i);
    t.source_app_name = "Messages";
    t.source_snippet = "s";
    t.confidence = "high";
    storage::insert_task_at(db, t);
  }
  for (std::string_view text : {"Dana wants the lease signed by Friday.", "Budget review moved to 14:05 with Ann Lee"})
    storage::insert_event(db, "Slack", std::nullopt, "general", "ax", text, text, static_cast<int64_t>(text.size()), 0,
                          0, 0.5);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char folder[] = "/tmp/quillet-fuzz-socket-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  setenv("XDG_DATA_HOME", folder, 1);
  g_world = new World{folder, {}, nullptr};
  g_world->db = std::make_shared<storage::Storage>(
      storage::Storage::open_at(g_world->dir / "vellory.db", std::string(32, 'k')));
  g_world->app.registry().manage(g_world->db);
  g_world->app.registry().manage(
      std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open(g_world->dir)));
  seed(*g_world->db);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_world->dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr const char* kPolicies[] = {"standard", "full", "minimal"};
  g_world->db->set_string_setting("export_policy", kPolicies[size % 3]);
  std::string_view all(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= all.size();) {
    const size_t end = std::min(all.find('\n', at), all.size());
    const std::string reply = mcp_socket::answer(g_world->app, all.substr(at, end - at));
    at = end + 1;
    FUZZ_CHECK(!reply.empty() && reply.find('\n') == std::string::npos, "an answer that is not one line");
    auto j = nlohmann::json::parse(reply, nullptr, false);
    FUZZ_CHECK(j.is_object() && j.contains("ok") && j["ok"].is_boolean(), "an answer without \"ok\"");
    if (j["ok"]) {
      FUZZ_CHECK(j.value("policy", "") == kPolicies[size % 3], "an answer under another policy");
      FUZZ_CHECK(!j.contains("error"), "an answer with both ok and an error");
    } else {
      FUZZ_CHECK(j.size() == 2 && j.contains("error") && j["error"].is_string() &&
                     !j["error"].get_ref<const std::string&>().empty(),
                 "a refusal that is not just its error sentence");
    }
  }
  return 0;
}
