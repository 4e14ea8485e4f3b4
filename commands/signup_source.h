#pragma once
// Reporting where the user heard of the product, once, to the back end.
#include "core/app.h"

namespace onboarding {

// When a source is stored, not yet sent and a session exists: posts it in
// the background (20 s limit) and marks it sent once the back end took it,
// unless the user chose another source meanwhile.
void send_signup_source(shell::App& app);

}  // namespace onboarding
