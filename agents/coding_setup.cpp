// The coding set-up record, the coding tools' sign-in answers and opening
// the set-up steps.
#include "agents/coding_setup.h"

#include "core/app.h"
#include "core/decode.h"
#include "core/log.h"
#include "storage/storage.h"

namespace coding_setup {

Result<Setup> Setup::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  Setup s;
  s.done = TRY(r.field<bool>("done"));
  s.where = TRY(r.field<std::string>("where"));
  s.tool = TRY(r.field<std::optional<std::string>>("tool"));
  s.cloud = TRY(r.field<std::optional<std::string>>("cloud"));
  s.repos = TRY(r.field<std::optional<std::vector<std::string>>>("repos")).value_or(std::vector<std::string>{});
  return s;
}

jsonx::ordered_json to_json(const Setup& s) {
  jsonx::ordered_json o;
  o["done"] = s.done;
  o["where"] = s.where;
  o["tool"] = jsonx::or_null(s.tool);
  o["cloud"] = jsonx::or_null(s.cloud);
  o["repos"] = s.repos;
  return o;
}

Setup load(const storage::Storage& db) {
  auto text = db.get_string_setting("coding_setup");
  if (!text) return {};
  return commands::read_record_text<Setup>(*text).value_or(Setup{});
}

Setup choose(const storage::Storage& db, Setup setup) {
  setup.where = setup.where == "cloud" ? "cloud" : "mac";
  try {
    db.set_string_setting("coding_setup", jsonx::dump(to_json(setup)));
  } catch (const storage::StorageError& e) {
    // The page still gets the record it chose; the next read shows what
    // actually stuck.
    vlog::info("coding", "could not save the coding set-up: {}", e.what());
  }
  return setup;
}

}  // namespace coding_setup

namespace coding_setup {

std::optional<SignIn> sign_in_state(std::string_view, const std::string&, const std::string&) { return std::nullopt; }
SignIn read_sign_in(std::string_view, std::string_view, int) { return {}; }

void forget_sign_ins() {}

Result<void> open_setup(shell::App&, std::string_view) { return fail("the coding set-up is not in this build yet"); }

}  // namespace coding_setup

namespace coding {
jsonx::ordered_json to_json(const CliTool&) { return {}; }
std::vector<CliTool> tool_rows() { return {}; }
}  // namespace coding
