// The stored transcript's cloud sections, titles taken from summaries, and
// the user's first name.
#include <gtest/gtest.h>

#include "core/meeting_transcript.h"
#include "core/notch.h"
#include "core/summary_md.h"

namespace {

using meeting_transcribe::CloudSide;
using meeting_transcribe::merge_cloud_sections;

TEST(CloudSections, EachSideHasOneSectionAndTheLiveLinesStay) {
  struct Case {
    const char* stored;
    CloudSide side;
    const char* cloud;
    const char* merged;
  } cases[] = {
      {"You: hi", CloudSide::Me, " full text ", "You: hi\n\n[cloud, You]\nfull text"},
      {"You: hi\n\n[cloud, You]\nmine", CloudSide::Others, "theirs",
       "You: hi\n\n[cloud, You]\nmine\n\n[cloud, Others]\ntheirs"},
      {"You: hi\n\n[cloud, You]\nmine\n\n[cloud, Others]\ntheirs", CloudSide::Me, "mine again",
       "You: hi\n\n[cloud, You]\nmine again\n\n[cloud, Others]\ntheirs"},
      {"You: hi\n\n[cloud, Others]\ntheirs\n\n[cloud, You]\nmine", CloudSide::Others, "new",
       "You: hi\n\n[cloud, Others]\nnew\n\n[cloud, You]\nmine"},
      {"", CloudSide::Others, "x", "\n\n[cloud, Others]\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_cloud_sections(c.stored, c.side, c.cloud), c.merged) << c.stored;
  EXPECT_EQ(meeting_transcribe::cloud_sections("You: hi\n\n[cloud, Others]\nx"), "\n\n[cloud, Others]\nx");
  EXPECT_EQ(meeting_transcribe::cloud_sections("You: hi"), "");
}

TEST(SummaryTitles, HeadingsThenTheFirstLongEnoughSentence) {
  struct Case {
    std::optional<std::string> summary;
    std::string title;
  } cases[] = {
      {std::nullopt, "Zoom"},
      {"## Decisions\nWe shipped.", "Decisions"},
      {"**Next steps:**\ntext", "Next steps"},
      {"**This is a whole sentence in bold.**", "This is a whole sentence in bold"},
      {"#NoSpace is paragraph text here.", "#NoSpace is paragraph text here"},
      {"- a bullet that is long enough\n\nShort. Rest.\n\nThe **budget** moved to May! Yes", "The budget moved to May"},
      {"tiny", "Zoom"},
      {std::string(70, 'x') + ".", std::string(58, 'x') + "\u2026"},
      {"We talked about the launch plan and the hiring plan and the budget for next year.",
       "We talked about the launch plan and the hiring plan and\u2026"},
      // 52 characters taken and a word of 5: 57 without the space, so the
      // word goes in and the title is 58 characters long.
      {std::string(52, 'a') + " bbbbb ccc dd.", std::string(52, 'a') + " bbbbb\u2026"},
      {std::string(52, 'a') + " bbbbbb ccc dd.", std::string(52, 'a') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_md::display_title(c.summary, "Zoom"), c.title) << c.title;
}

TEST(UserName, StoredNameElseTheAccountsFirstName) {
  EXPECT_EQ(notch::clean_user_name("  Ada  "), "Ada");
  EXPECT_EQ(notch::clean_user_name(std::string(50, 'a')), std::string(40, 'a'));
  struct Case {
    const char* gecos;
    const char* login;
    const char* first;
  };
  const Case cases[] = {
      {"Ada Lovelace,Room 1,555", "ada", "Ada"},
      {",,,", "ada", ""},
      {"\xff\xfe", "ada", ""},
      // A comment that only repeats the login name is no first name.
      {"root", "root", ""},
      {"root,,,", "root", ""},
      {"Ada", "ada", "Ada"},
      // A first name that happens to be the login name, with a surname.
      {"Ada Lovelace", "ada", "Ada"},
  };
  for (const auto& c : cases) EXPECT_EQ(notch::first_name_from_gecos(c.gecos, c.login), c.first) << c.gecos;
  EXPECT_EQ(notch::user_first_name(std::optional<std::string>(" Ada Lovelace ")), "Ada Lovelace");
  EXPECT_EQ(notch::user_first_name(std::optional<std::string>("  ")), notch::system_first_name());
}

}  // namespace
