// One in-call helper cycle (the transcript snapshot, the count of new
// words and the think step's user message, everything up to the model
// call) at 5,000 transcript lines, against the same cycle at 40 lines in
// the same run. The cycle runs every 2 s for the whole call.
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "meetings/helper.h"
#include "meetings/helper_loop.h"
#include "meetings/meeting_transcribe.h"

namespace {

using Clock = std::chrono::steady_clock;

double cycle_ms(size_t lines, int rounds) {
  meeting_transcribe::Transcript transcript;
  for (size_t i = 0; i < lines; ++i)
    transcript.append_final_in(i % 2 ? meeting_transcribe::Speaker::Me : meeting_transcribe::Speaker::Others,
                               std::nullopt, fmt::format("line {} of the call with some words in it", i),
                               std::string("en"));
  const std::vector<std::string> retrieved(6, std::string(320, 'm'));
  size_t sink = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    const auto snap = transcript.snapshot();
    const size_t seen = snap.lines.size() > 3 ? snap.lines.size() - 3 : 0;
    sink += meeting_helper::count_new_words(snap.lines, seen);
    sink += meeting_helper::think_message(meeting_helper::HelperMode::Active, snap.lines, seen, retrieved, false).size();
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
  if (sink == 0) std::abort();
  return ms;
}

}  // namespace

int main() {
  {
    auto& h = meeting_helper::live();
    std::lock_guard a(h.agenda_mutex);
    std::lock_guard r(h.prep_mutex);
    h.agenda = "Pricing for the next quarter";
    h.prep_text = std::string(4000, 'p');
  }
  const double small = cycle_ms(40, 2000);
  const double large = cycle_ms(5000, 200);
  fmt::print("helper cycle: {:.3f} ms at 5,000 lines, {:.4f} ms at 40 (x{:.1f}); every 2 s that is {:.3f} % of a core\n",
             large, small, large / small, large / 20.0);
  return 0;
}
