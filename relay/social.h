#pragma once
// X posts read from a snapshot of a page's accessibility tree, and the small
// X address rules around them. Pure functions: they read only the snapshot,
// keep no state and log nothing. The address rules the social store needs
// too (parse_status_url, url_decode) live with the store, which this header
// includes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/social/social.h"

namespace social {

// One accessibility element and its descendants, as the capture engine
// snapshots it. Text fields are empty where the element lacks the
// attribute; `value` is kept only for static texts, `url` only for links.
struct AxNode {
  std::string role;
  std::string subrole;
  std::string description;
  std::string title;
  std::string value;
  std::string url;
  std::vector<AxNode> children;

  // The description when there is one, else the title.
  const std::string& label() const { return description.empty() ? title : description; }
};

// Where the reading of one post is: before its time link, after it, or past
// the engagement bar.
enum class Phase { Header, Body, Done };

// What the reading of one post element holds while it runs.
struct ReadState {
  XPost post;
  std::vector<std::string> pieces;
  bool last_static = false;
  bool advertisement = false;
  Phase phase = Phase::Header;
};

// The post of one post element, or none for an advertisement or an element
// without a status link whose label is a time, or without a handle.
std::optional<XPost> read_post(const AxNode& node);
// Visits one element of the post (and, where the rules say, its children).
void scan_node(ReadState& state, const AxNode& node);
// Appends a text piece; consecutive static texts are kept a line apart.
void push_text(ReadState& state, std::string_view text, bool from_static);
// Whether a text reads as a post time ("3h ago", "Mar 4").
bool is_time_label(std::string_view text);
// The length in seconds a video label states ("2 minutes 30 seconds long").
std::optional<int64_t> video_seconds(std::string_view text);
// Whether a body link belongs to the text (mention, hashtag, cashtag, bare
// address).
bool is_inline_link(std::string_view label);
// The handle of an X profile address, letter case kept; none for the site's
// own sections and longer paths.
std::optional<std::string> handle_from_url(std::string_view address);
// The values of every static text under the node (the node included) whose
// trimmed value is not empty, untrimmed, in pre-order.
std::vector<std::string> collect_texts(const AxNode& node);
// The first node, pre-order and the node itself first, that the predicate
// accepts.
const AxNode* find_node(const AxNode& node, const std::function<bool(const AxNode&)>& pred);

// Shared with the LinkedIn reader: a count word such as "1.2K" times its
// multiplier (`billions` admits "B"), truncated toward zero; none when it
// does not read or does not fit in 64 bits.
std::optional<int64_t> count_number(std::string_view word, bool billions);
// A decimal number that fits in 32 bits unsigned, with an optional "+".
bool is_u32(std::string_view word);
// Replaces "\n\n\n" with "\n\n" until none is left.
void collapse_blank_lines(std::string& text);
// Whether the text begins or ends with Unicode white space.
bool starts_white(std::string_view text);
bool ends_white(std::string_view text);

}  // namespace social
