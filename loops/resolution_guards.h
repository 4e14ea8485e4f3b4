#pragma once
// The text tests that keep automated notices and withdrawn requests out of
// the loop list.
#include <string_view>

namespace resolution {

// One-way broadcast traffic (marketing, transactional notice, survey): the
// word lists and the pictograph count first, then the model's judgement
// when a reasoning back end exists. A failed judgement counts as not
// broadcast.
bool is_broadcast(std::string_view text);
// The same without the model's judgement: true, false, or undecided.
enum class ListVerdict { Broadcast, Undecided };
ListVerdict broadcast_by_lists(std::string_view text);

// Whether the text withdraws an earlier request ("never mind", "rehne do").
bool is_request_withdrawn(std::string_view text);

}  // namespace resolution
