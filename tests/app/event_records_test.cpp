// The payloads the pages read field by field, as the windows receive them:
// the exact text, so the keys, their order and the keys left out are all
// checked.
#include <gtest/gtest.h>

#include "agents/sticky_help.h"
#include "core/json.h"
#include "core/notch.h"
#include "loops/tasks.h"
#include "meetings/voice_events.h"
#include "meetings/voice_listener.h"
#include "review/briefing_line.h"
#include "storage/storage.h"
#include "support/recording_app.h"
#include "support/temp_home.h"

namespace {

class EventRecords : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  storage::Storage db = storage::Storage::open();
  testsupport::RecordingApp app{db};
};

TEST_F(EventRecords, VoiceAndNotchPayloadsKeepTheDeclaredKeyOrder) {
  speech::send(app, speech::VoiceTranscript{"send the <b>deck</b>", false});
  speech::send(app, speech::VoiceTranscript{"send the deck.", true});
  // The listener's own error path sends the record, not a bare string.
  speech::emit_error(app, "Speech recognition isn't available right now.");
  // Dictation stopping on the device.
  speech::send(app, speech::DictationState{false, "", 4, false, "device", false});
  // Through the emitter every loop notice uses.
  notch::notify(tasks::emitter(app), "info", "Nimbo", "Ready");
  notch::notify(tasks::emitter(app), notch::NotchNotice{"task", "Reminder", "Call Ana", "c1", "p1", "k1", 45000, "r1"});
  EXPECT_EQ(app.taken_events(),
            (std::vector<std::string>{
                R"(voice-transcript {"text":"send the <b>deck</b>","is_final":false})",
                R"(voice-transcript {"text":"send the deck.","is_final":true})",
                R"(voice-error {"message":"Speech recognition isn't available right now."})",
                R"(dictation-state {"active":false,"partial":"","words":4,"finishing":false,"via":"device","held":false})",
                R"(notch-notify {"kind":"info","title":"Nimbo","body":"Ready"})",
                R"(notch-notify {"kind":"task","title":"Reminder","body":"Call Ana","chat_id":"c1","prep_task_id":"p1",)"
                R"("checkin_id":"k1","stay_ms":45000,"ready_id":"r1"})",
            }));
}

TEST_F(EventRecords, StickyAndBriefingRecordsSortTheirKeys) {
  sticky::StickyHelp help{"t1", "Draft a reply", "messages you could send", "Reply to Ana", "She asked twice.",
                          "messages", {{"Ana wants the deck", "", ""}}, {}, std::nullopt};
  // No voice measure: no voice key; no drafts: an empty list.
  EXPECT_EQ(jsonx::dump(sticky::to_json(help)),
            R"({"action":"Draft a reply","drafts":[],"drafts_label":"messages you could send","headline":"Reply to Ana",)"
            R"("intro":"She asked twice.","knows":[{"body":"","text":"Ana wants the deck","why":""}],)"
            R"("list_kind":"messages","task_id":"t1"})");
  help.drafts.push_back({"Here it is", "Hi Ana, attached.", "she asked"});
  help.voice = your_voice::VoiceMatch{{80, std::nullopt}, 12, "your mail", {"Hi!"}, {}, {"short"}};
  EXPECT_EQ(jsonx::dump(sticky::to_json(help)),
            R"({"action":"Draft a reply","drafts":[{"body":"Hi Ana, attached.","text":"Here it is","why":"she asked"}],)"
            R"("drafts_label":"messages you could send","headline":"Reply to Ana","intro":"She asked twice.",)"
            R"("knows":[{"body":"","text":"Ana wants the deck","why":""}],"list_kind":"messages","task_id":"t1",)"
            R"("voice":{"examples":["Hi!"],"kept_out":[],"learned":["short"],"measured_on":12,"scores":[80,null],)"
            R"("where":"your mail"}})");

  task_help::TaskHelp card{"t2", "Help me start", "ways to start", "Plan", "", "steps", {{"due Friday", "", ""}},
                           {{"Outline", "Three parts", "quickest"}}, std::nullopt};
  const auto shown = sticky::to_json(sticky::from_task_help(card));
  EXPECT_EQ(shown["knows"], nlohmann::json::parse(R"([{"body":"","text":"due Friday","why":""}])"));
  EXPECT_EQ(shown["drafts"], nlohmann::json::parse(R"([{"body":"Three parts","text":"Outline","why":"quickest"}])"));
  EXPECT_FALSE(shown.contains("voice"));

  EXPECT_EQ(jsonx::dump(watches::to_json({"web", "Stars", "1,204", "+12", true, "1,192", "https://example.org/r"})),
            R"({"change":"+12","from":"1,192","label":"Stars","source":"web","up":true,"url":"https://example.org/r",)"
            R"("value":"1,204"})");
}

}  // namespace
