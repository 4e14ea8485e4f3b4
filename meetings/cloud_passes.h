#pragma once
// The cloud passes of one call side, driven by that side's capture loop:
// the mode chosen when the run starts, the objects of the mode, one step
// per pass (feed, replace a dropped stream, cut and send pieces) and the
// finish when the run ends.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meetings/cloud_transcribe.h"
#include "meetings/meeting_batch.h"
#include "meetings/meeting_stream.h"
#include "meetings/meeting_transcribe.h"

namespace storage {
class Storage;
}

namespace meeting_transcribe {

struct CloudModes {
  bool batch = false;
  bool stream = false;
  bool chunked = false;
  bool on_device_only() const { return !batch && !stream && !chunked; }
};

struct CloudState {
  Speaker side = Speaker::Me;
  double rate = 0;
  CloudModes modes;
  std::shared_ptr<cloud_transcribe::CloudTranscriber> chunker;
  std::unique_ptr<meeting_batch::BatchTranscriber> batch;
  std::unique_ptr<meeting_stream::LiveStream> stream;
  bool stream_opened = false;
  bool stream_given_up = false;
  uint32_t reconnect_attempts = 0;
  std::optional<cloud_transcribe::Piece> held;
  // This side added itself to CLOUD_PASSES_RUNNING.
  bool counted = false;
};

// Cloud transcription allowed by the setting (absent or "true").
bool cloud_allowed(const storage::Storage* store);
// The live helper counts as on unless the setting says otherwise.
bool live_helper_on(const storage::Storage* store);

// The microphone side's mode; its objects are made when the microphone
// opens (open_mic_cloud).
CloudModes choose_mic_modes(const storage::Storage* store);
// The system-audio side's mode, with its objects made at once at the tap's
// rate (the chunker counted in CLOUD_PASSES_RUNNING).
void choose_system_modes(shell::App& app, CloudState& state, const storage::Storage* store,
                         std::shared_ptr<Transcript> transcript, const std::vector<std::string>& key_terms);
// The mode line(s) of a side.
void log_modes(Speaker side, const CloudModes& modes);
// On a successful microphone opening: what the mode needs and lacks.
void open_mic_cloud(shell::App& app, CloudState& state, std::shared_ptr<Transcript> transcript,
                    const std::vector<std::string>& key_terms, double rate);

// One pass: samples into every pass; true when a dropped stream was
// replaced (the pass ends there).
bool cloud_step(shell::App& app, CloudState& state, std::shared_ptr<Transcript> transcript,
                const std::vector<float>& samples);
// The parts of a pass, for the system-audio run which emits between them.
void cloud_feed(CloudState& state, const std::vector<float>& samples);
bool cloud_stream_check(shell::App& app, CloudState& state, std::shared_ptr<Transcript> transcript);
void cloud_piece_step(shell::App& app, CloudState& state);

// When the side's run ends: stream, batch, final chunk with the cloud text
// filed, the count of running passes.
void finish_cloud(shell::App& app, CloudState& state);

}  // namespace meeting_transcribe
