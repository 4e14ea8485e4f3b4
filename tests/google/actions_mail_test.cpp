// E-mail proposals and recipient choice: known addresses, the model picker
// over a loopback model, the family-name note and the candidates the model
// is shown when a name is not settled.
#include "core/log.h"
#include "tests/google/actions_fixture.h"

namespace {

using actions_test::chat_reply;
using actions_test::json;
using actions_test::Proposals;
using testsupport::Reply;

class Recipients : public Proposals {
 protected:
  void SetUp() override {
    Proposals::SetUp();
    if (IsSkipped()) return;
    // Listed shortest name first: Cy Lee, Ann Lee, Bobby Lee.
    contact("Cy Lee", "");
    contact("Ann Lee", "ann.lee@x.com");
    contact("Bobby Lee", "bobby@x.com");
  }
  void picks(const std::string& content) { model.enqueue_for("who_is_meant", Reply::json(200, chat_reply(content))); }
};

TEST_F(Recipients, ThePickerSeesEveryoneUnderTheNameButNoAddresses) {
  picks("Sure:\n```json\n{\"pick\": 2, \"why\": \" her sister \"}\n```");
  vlog::Capture log;
  setenv("VELLORY_LOG_CONTENT", "1", 1);  // the log line names who was meant
  auto r = actions::resolve_recipient(db, "Lee");
  unsetenv("VELLORY_LOG_CONTENT");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "ann.lee@x.com");
  EXPECT_EQ(r->name, "Ann Lee");
  EXPECT_EQ(r->note, "\"Lee\" taken as Ann Lee (her sister)");
  EXPECT_NE(log.text().find("[google] \"Lee\" taken as \"Ann Lee\": her sister"), std::string::npos) << log.text();

  ASSERT_EQ(model.requests().size(), 1u);
  const auto body = json::parse(model.requests()[0].body);
  const std::string system = body["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with("You decide which person the user means by a name they used")) << system;
  EXPECT_TRUE(system.ends_with(R"(Respond with JSON only: {"pick": <number or null>, "why": "<one short reason>"})"));
  const std::string user = body["messages"][1]["content"];
  EXPECT_TRUE(user.ends_with("THE NAME THEY USED: Lee\nEVERYONE UNDER THAT NAME:\n"
                             "1. \"Cy Lee\": in Google Contacts, with no email; no email address\n"
                             "2. \"Ann Lee\": in Google Contacts; has an email address; the address carries the "
                             "user's family name \"Lee\"\n"
                             "3. \"Bobby Lee\": in Google Contacts; has an email address\n"))
      << user;
  EXPECT_EQ(user.find("@x.com"), std::string::npos);
}

TEST_F(Recipients, APickOutsideTheListOrWithoutAnAddressSettlesNothing) {
  struct Case {
    std::string content;
    std::optional<std::string> address;
  } cases[] = {
      {R"({"pick": 3, "why": ""})", "bobby@x.com"},  // the last person
      {R"({"pick": 4, "why": "x"})", std::nullopt},
      {R"({"pick": 0, "why": "x"})", std::nullopt},
      {R"({"pick": 1, "why": "x"})", std::nullopt},  // Cy Lee has no address
      {R"({"pick": null, "why": "two fit"})", std::nullopt},
      {R"({"pick": 2.0, "why": "x"})", std::nullopt},
      {R"({"pick": "2", "why": "x"})", std::nullopt},
      {R"(I think it is 2)", std::nullopt},
  };
  for (const auto& c : cases) {
    picks(c.content);
    auto r = actions::resolve_recipient(db, "Lee");
    EXPECT_EQ(r ? std::optional(r->address) : std::nullopt, c.address) << c.content;
    if (r) { EXPECT_EQ(r->note, "\"Lee\" taken as Bobby Lee"); }
  }
  // A failed call leaves the name unsettled too.
  model.enqueue_for("who_is_meant", Reply::json(500, R"({"error":{"message":"down"}})"));
  EXPECT_FALSE(actions::resolve_recipient(db, "Lee"));
}

TEST_F(Recipients, KnownNamesAndAddressesNeedNoModel) {
  struct Case {
    const char* written;
    std::optional<std::string> address;
    const char* name;
  } cases[] = {{" ANN@X.COM ", "ann@x.com", "ann@x.com"},
               {"Ann", "ann.lee@x.com", "Ann"},          // a contact's first name
               {"\"bobby lee\"", "bobby@x.com", "\"bobby lee\""},  // quoted as the candidate lines show it
               {"a@@b", std::nullopt, ""},
               {"Ann <ann@x.com>", std::nullopt, ""}};
  for (const auto& c : cases) {
    auto r = actions::resolve_recipient(db, c.written);
    EXPECT_EQ(r ? std::optional(r->address) : std::nullopt, c.address) << c.written;
    if (r) {
      EXPECT_EQ(r->name, c.name);
      EXPECT_FALSE(r->note);
    }
  }
  EXPECT_EQ(model.requests().size(), 0u);
}

TEST_F(Recipients, AnUnsettledNameGoesBackWithItsCandidates) {
  EXPECT_EQ(actions::who_is_meant(db, "Lee"),
            "Who is meant by \"Lee\"? What this computer holds:\n"
            "- \"Cy Lee\": in Google Contacts, with no email (no email address)\n"
            "- \"Ann Lee\" <ann.lee@x.com>: in Google Contacts; the address carries the user's family name \"Lee\"\n"
            "- \"Bobby Lee\" <bobby@x.com>: in Google Contacts\n"
            "Decide from what you know about the user (their profile, who their people are, this conversation): "
            "entries can be the same person under different names (a contact saved as a relation, a sender whose "
            "address carries the user's surname). Propose again with the chosen person's name exactly as quoted "
            "above (addresses are hidden from you; the name is enough). Ask the user only when the evidence does not "
            "settle it, and then name the choices.");
  EXPECT_EQ(actions::who_is_meant(db, "Zed \"Z\""),
            "No one named \"Zed \\\"Z\\\"\" with an email address is known from the user's contacts, memory or mail. "
            "Ask the user for the address, then propose again with it.");
}

TEST(FamilyNames, TheWordsAfterTheGivenNameOfAtLeastThreeCharacters) {
  EXPECT_EQ(actions::family_names_of("  Dana  (Van) O'Neil-Smith, Li Özil "),
            (std::vector<std::string>{"Van", "O'Neil-Smith", "Özil"}));
  EXPECT_TRUE(actions::family_names_of("Dana").empty());

  actions::set_full_name_reader([] { return std::optional<std::string>("Dana van Berg"); });
  EXPECT_EQ(actions::family_name_note("v.an.BERG@x.com"), "the address carries the user's family name \"van\"");
  EXPECT_EQ(actions::family_name_note("d.berg@x.com"), "the address carries the user's family name \"Berg\"");
  EXPECT_EQ(actions::family_name_note("dana@berg.com"), std::nullopt);  // only the local part counts
  actions::set_full_name_reader([] { return std::optional<std::string>("Dana \xff Berg"); });
  EXPECT_EQ(actions::user_family_names(), std::vector<std::string>{});  // not UTF-8: none
  actions::set_full_name_reader([] { return std::nullopt; });
  EXPECT_EQ(actions::family_name_note("d.berg@x.com"), std::nullopt);
  actions::set_full_name_reader({});
}

class Mail : public Recipients {
 protected:
  void SetUp() override {
    Recipients::SetUp();
    if (IsSkipped()) return;
    // The writing voice stands in at its seam: what it was asked, and a
    // rewrite the card must carry.
    actions::WritingHooks h;
    h.rewrite = [this](const storage::Storage&, const actions::WritingTarget& target, std::string_view asked,
                       std::string_view body) {
      asked_target = target;
      asked_text = std::string(asked);
      return actions::VoiceText{std::string(body) + " (in their voice)", 40, 80};
    };
    h.record_draft = [this](const storage::Storage&, std::string_view kind, const actions::WritingTarget& target,
                            const actions::VoiceText& final_text, int count, const actions::VoiceText& first) {
      recorded.push_back(fmt::format("{} {}/{} {} {}:{} first {}:{}", kind, target.app, target.thread, count,
                                     final_text.text, *final_text.after, first.text, *first.before));
    };
    actions::set_writing_hooks(h);
  }
  actions::WritingTarget asked_target;
  std::string asked_text;
  std::vector<std::string> recorded;
};

TEST_F(Mail, AnEmailCardCarriesTheBodyInTheUsersVoice) {
  actions::set_session("chat-9");
  actions::set_user_text("write to Ann about Friday");
  const std::string answer = actions::propose_email(
      db, json{{"to", "Ann, BO@Y.ORG; ann@x.com"}, {"subject", "   "}, {"body", "  See you Friday.  "}});
  auto card = only_card();
  EXPECT_EQ(answer, actions::proposed_reply(card));
  EXPECT_EQ(card.session_id, "chat-9");
  EXPECT_EQ(card.kind, "email");
  EXPECT_EQ(card.title, "Email to ann.lee@x.com, bo@y.org, ann@x.com · (no subject)");
  EXPECT_EQ(card.preview,
            "To: ann.lee@x.com, bo@y.org, ann@x.com\nSubject: (no subject)\n\nSee you Friday. (in their voice)");
  EXPECT_EQ(card.payload.dump(), R"j({"to":["ann.lee@x.com","bo@y.org","ann@x.com"],"subject":"(no subject)",)j"
                                 R"j("body":"See you Friday. (in their voice)"})j");
  EXPECT_EQ(asked_target, (actions::WritingTarget{"Gmail", "Gmail", true, false}));
  EXPECT_EQ(asked_text, "User: write to Ann about Friday");
  EXPECT_EQ(recorded, std::vector<std::string>{"email Gmail/ann.lee@x.com, bo@y.org, ann@x.com 1 See you Friday. (in "
                                               "their voice):80 first See you Friday.:40"});
}

TEST_F(Mail, WhatStopsAnEmailIsToldToTheModel) {
  EXPECT_EQ(actions::propose_email(db, json{{"to", "Ann"}, {"body", "  "}}), "draft_email needs who it is to and a body.");
  EXPECT_EQ(actions::propose_email(db, json{{"to", 5}, {"body", "Hi"}}), "draft_email needs who it is to and a body.");
  // The first recipient settles, the second does not: only the second is asked about.
  EXPECT_EQ(actions::propose_email(db, json{{"to", "Ann; Zed"}, {"body", "Hi"}}), actions::who_is_meant(db, "Zed"));
  EXPECT_EQ(actions::propose_email(db, json{{"to", "a@b.com\r\nBcc: x@y.z"}, {"body", "Hi"}}),
            actions::who_is_meant(db, "a@b.com\r\nBcc: x@y.z"));
  EXPECT_EQ(card_count(), 0u);
  // Separators only: a card with nobody on its To line, for the user to fill in.
  actions::propose_email(db, json{{"to", " ,; "}, {"subject", "Plan"}, {"body", "Hi"}});
  auto card = only_card();
  EXPECT_EQ(card.title, "Email to  · Plan");
  EXPECT_EQ(card.payload["to"].dump(), "[]");
  EXPECT_TRUE(card.preview.starts_with("To: \nSubject: Plan\n\n"));
}

TEST_F(Mail, WithoutTheGmailGrantNothingIsProposed) {
  connect_google("openid email calendar.events drive.file");
  EXPECT_EQ(actions::propose_email(db, json{{"to", "ann@x.com"}, {"body", "Hi"}}),
            "Google gmail wasn't allowed when the user connected Google. Tell them to disconnect and connect again in "
            "Settings \u203a Connections, ticking it.");
  EXPECT_EQ(card_count(), 0u);
}

}  // namespace
