// The posting guides' text: what each platform's ranking rewards and
// punishes, as rules, each ending with the strength of its evidence.
#include "writing/posting_guides.h"

namespace drafts {
namespace {

constexpr std::string_view kX = R"(---
name: posting-on-x
description: "What X's ranking rewards and punishes, as rules for writing and replying. Built into Quillet for everyone; load it alongside the writer's own skills when drafting or reviewing an X post."
kind: guide
checked: 2026-10-07
---

# Posting on X

Rules for writing and replying on X. Every rule ends with the strength of its evidence: **code** (X's published ranking code), **official** (X's own help pages and statements), **study** (a named dataset with a stated method) or **practice** (what experienced writers report, not measured). The writer's own numbers beat everything here. If their own posts show something different, believe their posts.

## How X ranks a post

The For You timeline predicts, for each reader, the chance of each action on a post and adds the chances up with these weights. *code*

| action | weight |
|---|---|
| copying the post's link to share it | 20 |
| a reply on an original post between mutual follows | 20 (5 + 15) |
| a reply | 5 |
| a quote | 5 |
| a share by DM | 5 |
| a follow | 4 |
| a repost | 1 |
| a like | 0.5 |
| opening a link | 0.2 |
| opening a video | 0.07 |
| a report | −234 |
| a mute | −59 |
| "Not interested" | −48 |
| a block | −31 |

- A reply is worth ten likes, a share of the link forty; one report undoes hundreds of likes. *code*
- Negative actions are counted against the writer, not only against the post. *code*

## Writing a post

1. Write something a reader would send to a specific person or answer: shares of the link, shares by DM and replies outweigh every other action. *code*
2. Make it replyable: end on a claim people can add to, a question the writer wants answered, or a concrete choice. *practice*
3. One idea per post. A second idea is a second post. *practice*
4. Put the hook in the first line: the reader decides there whether to stop scrolling. *practice*
5. Write an original post to reach new people: For You shows originals to readers who do not follow the writer, and a reply on an original between mutual follows counts 5 + 15. *code*
6. Make the post complete without the click. The evidence on links conflicts: opening a link counts only 0.2 and a reader who leaves does not reply, while some datasets find link posts do no worse. Default: the point in the post, the link in a reply when it is needed. *study*
7. Images help a post stop the scroll; video is a judgement call, since opening one counts little and a long one is rarely watched to the end. *study*
8. No hashtags: they add no reach and read as noise. *practice*
9. Don't stack posts: posts from one writer close together compete for the same readers. *practice*
10. Threads don't add reach: each post of a thread is ranked on its own, and most readers stop after the first. *practice*
11. Stay in one area long enough for X to learn who the writer's readers are. *practice*
12. Post when the audience is awake: a weekday mid-morning in the audience's time zone, which is about 7:00–8:30 PM in India for a mostly US audience. *study*
13. A post lives about 48 hours in For You; after that a new post does more than pushing the old one again. *practice*
14. Don't bait outrage: a mute counts −59 and a report −234, far more than the likes outrage brings. *code*

## Replying

- Answer the replies to the writer's own posts in the first hour: each answer is another reply counted on the post. *code*
- Reply early and with substance to accounts in the writer's area: a good reply is read by their audience. *practice*
- Add a fact, an example or a number; agreement alone earns nothing. *practice*
- Never reply only to be seen: empty replies draw mutes. *practice*
- Keep a reply short enough to read at a glance. *practice*

## Account

- A clear bio and a pinned post tell a new reader what a follow brings, and a follow counts 4. *code*
- A recognisable name and picture make the writer's replies easy to place among many. *practice*
- Post on a rhythm the writer can keep; a burst followed by silence loses readers. *practice*

## What to measure

- Compare the writer's originals against their own recent originals, never against other accounts. *practice*
- Count replies and bookmarks over likes: they say a post was worth answering or keeping. *practice*
- Watch the first 30–60 minutes: a post that gets no replies then rarely picks up later. *study*

## Sources (2026-10-07)

- X's published recommendation code: the For You ranking service and its action weights.
- X's published ranking model: the actions it predicts for each reader.
- X's published code for negative feedback: reports, mutes, blocks and "Not interested".
- X's published code for replies between mutual follows and for follows.
- X's Help Center on the For You timeline: what it shows and why.
- A study of 8.7 million posts by the hour and day they were posted.
- A study of posts with and without links, by replies and reach.
- A study of posts with images, video and text only.
- A study of the replies posts get in their first hour.
- Writers' own reports on hashtags, threads and posts close together.
- Writers' own reports on replying, topics and how long a post keeps being shown.
)";

constexpr std::string_view kLinkedIn = R"(---
name: posting-on-linkedin
description: "What LinkedIn's feed rewards and punishes, as rules for writing and commenting. Built into Quillet for everyone; load it alongside the writer's own skills when drafting or reviewing a LinkedIn post."
kind: guide
checked: 2026-10-07
---

# Posting on LinkedIn

Rules for writing and commenting on LinkedIn. Every rule ends with the strength of its evidence: **engineering** (LinkedIn's own engineering writing about the feed), **official** (LinkedIn's help pages and statements), **study** (a named dataset with a stated method) or **practice** (what experienced writers report, not measured). The writer's own numbers beat everything here. If their own posts show something different, believe their posts.

## How LinkedIn ranks a post

- One language model reads each post as text and ranks it for each reader. *engineering*
- It reads the post's words, what it shows or links, who wrote it, and how the first readers responded. *engineering*
- It knows the reader from their profile: headline, role, skills and the posts they engaged with before. *engineering*
- It predicts two kinds of response: quiet ones (stopping on the post, opening "…see more", saving it) and active ones (comments, reposts, reactions). *engineering*
- Popularity is read as a percentile among comparable posts, so a post from a small account can do well against its peers. *engineering*
- Readers beyond the writer's network are found by topic: a post clearly about one subject reaches people who follow it. *engineering*

## Writing a post

1. Earn the "…see more" click in the opening line or two: about 140 characters show on a phone, about 210 on a computer. *practice*
2. Write about what the writer's headline says they know: the model matches posts to the expertise a profile states. *engineering*
3. Share knowledge or real experience with specifics: numbers, tools, names of places, what happened. *engineering*
4. Invite a real answer, never a token one ("Agree?", "Thoughts?"): comments that say something count, bait is held back. *official*
5. Make the post worth saving: a save is a quiet response the model predicts and weighs. *engineering*
6. Keep the point in the post. Links cost reach, and putting the link in the first comment does not dodge it; when a link is needed, add it only after the post's first hour. *study*
7. Documents first, then images, then text and video. *study*
8. Hashtags are optional: two or three at most. *official*
9. Length: say it fully, then stop. A post holds at most 3,000 characters. *official*
10. Short paragraphs and plain words: most readers are on a phone. *practice*
11. Write it yourself: a post that reads as machine-written loses the reader in its first line. *practice*

## Commenting

- Comment with substance on posts in the writer's field: a comment of a few sentences is read by that post's audience. *practice*
- Answer the comments on the writer's own post, most of all in its first hour. *practice*
- Ask a real follow-up question rather than agreeing. *practice*
- Never comment with a link or a pitch: it reads as spam and is hidden. *practice*

## When to post

- Wednesday to Friday, about 3–8 PM in the audience's time zone: the best-measured window for 2026, in a study of 4.8 million posts; Monday and Tuesday were lowest. *study*
- The writer's own results beat it once they have a few weeks of posts. *practice*
- Don't post again while a post is still moving: the new post competes with it. *practice*

## What to measure

- Compare the writer's posts against their own recent posts, never against other accounts. *practice*
- Count comments and saves over reactions: they show the post was read. *practice*
- Note which topics bring profile views and messages: those are the topics to keep. *practice*

## Sources (2026-10-07)

- LinkedIn Engineering on the feed's ranking model that reads posts as text.
- LinkedIn Engineering on how the feed represents members: profile, skills and activity.
- LinkedIn Engineering on predicting quiet and active responses.
- LinkedIn Engineering on popularity percentiles and on reaching readers beyond the network.
- LinkedIn Help on how much of a post shows before "…see more".
- LinkedIn Help on hashtags.
- LinkedIn Help on the length of a post.
- LinkedIn's statements on engagement bait.
- A study of 4.8 million posts by the day and hour they were posted, 2026.
- A study of posts with links in the post and in the first comment.
- A study of post formats: documents, images, text and video.
)";

constexpr std::array<PostingGuide, 2> kGuides = {{{"x", kX}, {"linkedin", kLinkedIn}}};

}  // namespace

const std::array<PostingGuide, 2>& posting_guides() { return kGuides; }

std::string_view posting_guide(std::string_view platform) {
  return platform == "linkedin" ? kGuides[1].text : kGuides[0].text;
}

}  // namespace drafts
