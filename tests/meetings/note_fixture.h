#pragma once
// A call's surroundings for capture tests: a window-less shell holding a
// real encrypted database and the meeting-audio state, with an open note.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/headless_shell.h"
#include "meetings/meeting_audio.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"

namespace meeting_test {

class NoteFixture : public ::testing::Test {
 protected:
  NoteFixture() {
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    app.registry().manage(audio);
  }
  // Starts the call's note and makes it the one being written.
  void open_note() {
    note = *storage::start_meeting_note(*db, "Google Meet", std::nullopt);
    audio->set_note_id(note);
  }
  std::string stored_transcript() {
    for (const auto& n : storage::list_meeting_notes(*db, 5))
      if (n.id == note) return n.transcript;
    return {};
  }

  storage_test::TempDir dir;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  std::shared_ptr<meeting_audio::MeetingAudio> audio = std::make_shared<meeting_audio::MeetingAudio>();
  std::string note;
};

}  // namespace meeting_test
