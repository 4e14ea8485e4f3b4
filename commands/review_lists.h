#pragma once
// The review page's lists: facts not seen for long, the check-ins to
// sweep, and the check-ins still open.
namespace commands {
class Registry;
void register_review_lists(Registry& r);
}  // namespace commands
