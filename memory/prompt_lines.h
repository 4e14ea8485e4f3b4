#pragma once
// Small pure text builders that put stored things into prompts: Drive files,
// open loops, the user's own words about themselves, word finders over
// files and loops, and the source event of a remote-memory hit. Shared by
// the ask road, the memory reader and the about-me block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/instructions/instructions.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"

namespace commands {

// A stable id for something that is shown as a source but never stored:
// always negative, so it never meets a captured event's id.
int64_t synthetic_id(std::string_view key);

// "{kind}: \"{name}\" (last edited {day}[, owned by …])[\nLink: …]\n{body}",
// the body the first 6,000 characters of the file's text.
std::string drive_file_block(const storage::google::GdriveFile& file);
// "- {name} ({kind}, last edited {day})" for each of the first n files.
std::string drive_file_line(const std::vector<storage::google::GdriveFile>& files, size_t n);
// The first file (loop) whose lower-cased name (description) contains one of
// the words as they are given.
std::optional<storage::google::GdriveFile> first_file_named(const std::vector<storage::google::GdriveFile>& files,
                                                            const std::vector<std::string>& words);
std::optional<storage::Task> first_loop_described(const std::vector<storage::Task>& loops,
                                                  const std::vector<std::string>& words);
// "- [{id}] {description}[ -- with {contact}][ -- due {deadline}]" for each
// of the first n loops.
std::string open_loop_line(const std::vector<storage::Task>& loops, size_t n);
// "- ({day}) {text}" for up to n instructions, the last of the list first.
std::string about_me_line(const std::vector<storage::Instruction>& notes, size_t n);
// The source event of a remote fact ("smem") or document part ("smdoc");
// every part of one document gets the same id. None for other kinds.
std::optional<storage::Event> remote_memory_source(const storage::NoteHit& hit, std::optional<std::string> part_url);

}  // namespace commands
