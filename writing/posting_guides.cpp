// The posting guides' text. A rule carries "code", "official", "study" or
// "engineering" only when a source listed under Sources backs it; every
// other rule is "practice", what writers commonly find works.
#include "writing/posting_guides.h"

namespace drafts {
namespace {

constexpr std::string_view kX = R"(---
name: posting-on-x
description: What X's ranking rewards and punishes, as rules for writing and replying. Built into Quillet for everyone; load it alongside the writer's own skills when drafting or reviewing an X post.
kind: guide
checked: 2026-12-19
---

# Posting on X

Short rules for writing on X. Each rule carries its evidence: **code** (the ranking code X published), **official** (X's own help and announcements), **study** (published research) or **practice** (what writers commonly find works, not measured here). This edition rests on the published ranker and on practice only. The writer's own numbers beat everything in this guide: when their posts say otherwise, follow their posts.

## How X ranks a post

- [code] The home timeline scores each post by the chance of several reactions, each with its own weight. A reply that the author then engages with weighs 75, opening the author's profile and engaging there 12, clicking into the conversation and staying 11, a repost 1 and a like 0.5; a plain reply weighs many times a like.
- [code] Negative reactions weigh far more than likes: "show less often", a block or a mute weighs -74 and a report -369. One post that makes people mute the writer costs more than many likes bring.
- [code] The score is not the final order: other rules run after scoring, and the published model is the one of March 2023, so the weights may have moved since.
- [practice] Posts that start a conversation travel further than posts that only collect likes.

## Writing a post

- [practice] Put the point in the first line; the rest must earn the click on "Show more".
- [practice] One idea per post. Split a second idea into its own post or a thread.
- [practice] Write as the writer talks: plain words, concrete details, no filler.
- [practice] Ask a real question only when the writer wants the answers; bait questions read as bait.
- [practice] Avoid rage bait and pile-ons: they invite mutes, blocks and reports, which the ranker counts against the writer.

## Replying

- [code] Answer the replies to the writer's own posts: a reply the author engages with is the most valuable reaction the ranker counts.
- [practice] Reply early and with substance to people in the writer's field; a reply that adds a fact or an example gets read.
- [practice] Never reply only to be seen; a reply that says nothing costs attention.

## Account

- [code] A reader who opens the writer's profile and likes or replies to a post there counts for 12, more than 20 likes.
- [practice] Keep the bio and the pinned post clear about what the writer posts.
- [practice] Post on a steady rhythm the writer can keep rather than in bursts.
- [practice] Stay on a few topics so readers know what a follow brings.

## What to measure

- [code] Count replies and the conversations the writer took part in, not only likes: the ranker weighs them far more.
- [practice] Compare posts by replies and profile visits per view, against the writer's own earlier posts.
- [practice] Note mutes, unfollows and "show less" signals after a post and avoid what caused them.

## Sources (2026-12-19)

- twitter/the-algorithm-ml, projects/home/recap/README.md (the 2023 release): the heavy ranker of the "For You" timeline, its predicted reactions and their weights.
)";

constexpr std::string_view kLinkedIn = R"(---
name: posting-on-linkedin
description: What LinkedIn's feed rewards and punishes, as rules for writing and commenting. Built into Quillet for everyone; load it alongside the writer's own skills when drafting or reviewing a LinkedIn post.
kind: guide
checked: 2026-12-19
---

# Posting on LinkedIn

Short rules for writing on LinkedIn. Each rule carries its evidence: **engineering** (what LinkedIn's engineers have published about the feed), **official** (LinkedIn's own help and announcements), **study** (published research) or **practice** (what writers commonly find works, not measured here). No source was read for this edition, so every rule is practice. The writer's own numbers beat everything in this guide: when their posts say otherwise, follow their posts.

## How LinkedIn ranks a post

- [practice] Posts that start real conversations in the comments reach more people than posts that only collect reactions.
- [practice] A post is shown first to a part of the writer's network; how those readers respond decides how far it goes.
- [practice] Posts that read as bait for reactions or comments tend to travel less, not more.

## Writing a post

- [practice] Open with the point or the story's turn in the first two lines; the rest hides behind "see more".
- [practice] Write from the writer's own work: what they did, what happened, what they learned.
- [practice] Short paragraphs and plain words; no walls of text, no strings of hashtags.
- [practice] End with something a reader can answer from their own experience, when the writer wants answers.

## Commenting

- [practice] Answer the comments on the writer's own posts, especially in the first hours.
- [practice] Comment on others' posts with substance: a fact, an example or a question, never only "Great post".

## When to post

- [practice] Post when the writer's readers are at work on weekdays; the writer's own figures say which hours work.
- [practice] Keep a rhythm the writer can hold; a steady week beats a burst and a silence.

## What to measure

- [practice] Compare comments and reposts per view against the writer's own earlier posts, not against others.
- [practice] Note which topics bring profile visits and messages; those are the topics to keep.

## Sources (2026-12-19)

- None read for this edition; every rule above is practice.
)";

constexpr std::array<PostingGuide, 2> kGuides = {{{"x", kX}, {"linkedin", kLinkedIn}}};

}  // namespace

const std::array<PostingGuide, 2>& posting_guides() { return kGuides; }

std::string_view posting_guide(std::string_view platform) {
  return platform == "linkedin" ? kGuides[1].text : kGuides[0].text;
}

}  // namespace drafts
