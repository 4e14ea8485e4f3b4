// Pure prompt-line builders; no state, no input or output.
#include "memory/prompt_lines.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace commands {

int64_t synthetic_id(std::string_view key) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ull;
  return static_cast<int64_t>(~(h >> 2));
}

std::string drive_file_block(const storage::google::GdriveFile& file) {
  const std::string owned = file.owners.empty() ? "" : ", owned by " + file.owners;
  const std::string link = file.link ? "\nLink: " + *file.link : "";
  std::string body = text::first_chars(file.text, 6000);
  if (text::trim(body).empty()) body = "(Its text could not be read from Google.)";
  return fmt::format("{}: \"{}\" (last edited {}{}){}\n{}", file.kind_label(), file.name,
                     storage::day_label(file.modified_ms), owned, link, body);
}

std::string drive_file_line(const std::vector<storage::google::GdriveFile>& files, size_t n) {
  std::string out;
  for (size_t i = 0; i < files.size() && i < n; ++i) {
    if (i) out += "\n";
    out += fmt::format("- {} ({}, last edited {})", files[i].name, files[i].kind_label(),
                       storage::day_label(files[i].modified_ms));
  }
  return out;
}

namespace {
template <class T, class Text>
std::optional<T> first_holding(const std::vector<T>& items, const std::vector<std::string>& words, Text text_of) {
  for (const auto& item : items) {
    const std::string lower = text::to_lower(text_of(item));
    if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return lower.find(w) != std::string::npos; }))
      return item;
  }
  return std::nullopt;
}
}  // namespace

std::optional<storage::google::GdriveFile> first_file_named(const std::vector<storage::google::GdriveFile>& files,
                                                            const std::vector<std::string>& words) {
  return first_holding(files, words, [](const auto& f) -> const std::string& { return f.name; });
}

std::optional<storage::Task> first_loop_described(const std::vector<storage::Task>& loops,
                                                  const std::vector<std::string>& words) {
  return first_holding(loops, words, [](const auto& t) -> const std::string& { return t.description; });
}

std::string open_loop_line(const std::vector<storage::Task>& loops, size_t n) {
  std::string out;
  for (size_t i = 0; i < loops.size() && i < n; ++i) {
    const auto& t = loops[i];
    if (i) out += "\n";
    out += fmt::format("- [{}] {}", t.id, t.description);
    if (t.contact) out += " -- with " + *t.contact;
    if (t.deadline_label && !t.deadline_label->empty()) out += " -- due " + *t.deadline_label;
  }
  return out;
}

std::string about_me_line(const std::vector<storage::Instruction>& notes, size_t n) {
  std::string out;
  size_t written = 0;
  for (auto it = notes.rbegin(); it != notes.rend() && written < n; ++it, ++written) {
    if (written) out += "\n";
    out += fmt::format("- ({}) {}", storage::day_label(it->created_at), text::trim(it->text));
  }
  return out;
}

std::optional<storage::Event> remote_memory_source(const storage::NoteHit& hit, std::optional<std::string> part_url) {
  std::string title;
  if (hit.kind == "smem") title = "A fact in your Supermemory";
  else if (hit.kind == "smdoc") title = hit.title;
  else return std::nullopt;
  const std::string_view ref = hit.ref_id;
  storage::Event e;
  e.id = synthetic_id(hit.kind + "|" + std::string(ref.substr(0, ref.find('#'))));
  e.ts_utc = hit.at;
  e.app_name = "Supermemory";
  e.window_title = std::move(title);
  e.source_type = "supermemory";
  // The address travels as the content: that is where a source's link is
  // read from.
  e.content = part_url.value_or("");
  e.recapture_count = 0;
  return e;
}

}  // namespace commands
