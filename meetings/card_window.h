#pragma once
// The helper card's window and surroundings: showing the "card" window
// above the user's app without taking the focus, hiding it, the
// Option-Space help-now key, the card's opacity setting, and the
// share-protection setting of the card and notch windows.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace storage {
class Storage;
}

namespace meeting_assist {

// Shows a card: on the main thread the "card" window is placed (when it is
// not visible) and shown without focus, then "helper-card" is emitted with
// `card` (the card's JSON form, or null). Any thread.
void emit_card_payload(shell::App& app, const nlohmann::ordered_json& card);
// Sizes the "card" window to `height` (kept within 120 and the screen's
// height less 160, at most 760) and puts it at its remembered spot, its
// bottom edge kept, or at the bottom right. Main thread.
void place_card(shell::App& app, double height);
// place_card on the main thread. Any thread.
void resize_card(shell::App& app, double height);
// Hides the "card" window on the main thread; nothing when there is none.
// Any thread.
void hide_card(shell::App& app);

// What the key claim needs to know of the shortcut set-up above it.
struct KeyHooks {
  std::function<bool()> quick_ask_holds_space;  // start-up gave Option-Space to quick ask
  std::function<bool()> overlay_holds_space;    // the voice overlay's chord is Option-Space
};
void set_key_hooks(KeyHooks hooks);
// Takes (true) or gives back (false) Option-Space for help-now.
void claim_help_key(shell::App& app, bool claim);

// "helper_card_opacity" in percent: 100 when unset or unreadable, clamped
// to 40..100.
unsigned card_opacity(const storage::Storage& store);

// Applies "meeting_assist_private" to the "card" and "notch" windows.
void apply_share_protection(shell::App& app);

}  // namespace meeting_assist
