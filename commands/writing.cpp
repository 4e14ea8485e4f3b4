// The writing page's commands. Each answers the whole summary its section
// shows, so the page redraws from the answer. All run on the pool: the
// writing status reads up to 2,000 recent messages for its samples.
#include "commands/writing.h"

#include <memory>
#include <string>

#include "commands/registry.h"
#include "storage/storage.h"
#include "voice/your_words.h"
#include "writing/your_voice_report.h"

namespace commands {

void register_writing(Registry& r) {
  using StoragePtr = std::shared_ptr<storage::Storage>;
  auto storage = [] { return state_param<storage::Storage>("storage"); };

  r.add(
      "your_writing", Exec::pool,
      [](StoragePtr s) { return your_voice::writing_report_json(your_voice::writing_status(*s)); }, storage());
  r.add(
      "set_writing_on", Exec::pool,
      [](StoragePtr s, bool on) { return your_voice::writing_report_json(your_voice::set_writing_on(*s, on)); },
      storage(), arg<bool>("on"));
  r.add(
      "add_writing_avoid", Exec::pool,
      [](StoragePtr s, std::string text) -> Result<jsonx::ordered_json> {
        return your_voice::writing_report_json(TRY(your_voice::add_avoid(*s, text)));
      },
      storage(), arg<std::string>("text"));
  r.add(
      "remove_writing_lesson", Exec::pool,
      [](StoragePtr s, std::string id) { return your_voice::writing_report_json(your_voice::remove_lesson(*s, id)); },
      storage(), arg<std::string>("id"));

  r.add(
      "set_words_learning", Exec::pool,
      [](StoragePtr s, bool on) { return vocab::summary_json(vocab::set_learning(*s, on)); }, storage(),
      arg<bool>("on"));
  r.add(
      "your_words", Exec::pool, [](StoragePtr s) { return vocab::summary_json(vocab::dictation_stats(*s)); },
      storage());
  r.add(
      "set_your_word", Exec::pool,
      [](StoragePtr s, std::string id, std::string state) -> Result<jsonx::ordered_json> {
        return vocab::summary_json(TRY(vocab::set_word_state(*s, id, state)));
      },
      storage(), arg<std::string>("id"), arg<std::string>("state"));
}

}  // namespace commands
