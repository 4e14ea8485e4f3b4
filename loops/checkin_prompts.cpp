// The system texts and user messages of the two check-in judges.
#include <fmt/format.h>

#include "loops/checkin.h"
#include "storage/notes/notes.h"

namespace checkin {

const std::string_view kJudgePrompt =
    "You look at one open loop from the user's to-do list whose time has just passed, and decide whether it is "
    "something that HAPPENS at a time, away from the screen or with other people -- a meeting, coffee, lunch, a "
    "call, a visit, an appointment, an interview, a class, a trip, an event -- whose outcome the user only knows "
    "once it has happened. Not an errand the user has to do (send, reply, pay, fix, share, review, enable, buy): "
    "those are done or not done, there is nothing to ask about how they went.\n"
    "When it is such an event, write the words to ask with, short and natural, in the language the loop is "
    "written in:\n"
    "- nudge: 2 to 4 words, a question, naming the thing and the person when there is one (\"Coffee with "
    "Priya?\", \"The call with Tom?\", \"Dentist?\").\n"
    "- back: 2 to 4 words for the moment the user has just come back to their computer (\"Back from coffee?\", "
    "\"How was the call?\").\n"
    "- question: one short question asking how it went (\"How did the coffee with Priya go?\").\n"
    "WITH is the person the loop is with. When WITH is a name, use that name in all three texts; never \"their\", "
    "\"them\" or \"they\" for a person who is named. When WITH is unknown, say where it came from instead (\"on "
    "your Google Meet\"), never \"their\".\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"event\": true|false, \"nudge\": \"...\", \"back\": \"...\", \"question\": \"...\"}\n"
    "When event is false, leave the three texts empty.";

const std::string_view kMomentPrompt =
    "You look at one open loop from the user's to-do list that has no date. Decide whether it was tied to ONE "
    "moment or day: something meant to happen at a particular time or occasion (\"when you are downstairs\", "
    "\"when he shares the location\", \"the meetup\", \"tonight\", \"see you Saturday\", \"after work today\"), so "
    "that by NOW that moment has come and gone and only the user knows whether it happened. You are given the "
    "exact words that were said, WHEN SAID, and NOW.\n"
    "Not a moment: an errand or piece of work with no particular occasion (\"send the deck\", \"fix the bug\", "
    "\"review the doc\", \"pay the invoice\"), which stays open until it is done, whenever that is. Not a moment "
    "either when the day it names is still ahead of NOW.\n"
    "When it is a moment, write:\n"
    "- at: when that moment was, your best reading of the words as of WHEN SAID, written exactly as: today, "
    "tomorrow, in N days, a weekday (saturday) or a date (1 nov), then the time as HH:MM in 24 hours when one was "
    "said or is clear (\"today 19:00\"). \"today\" is the day it was said.\n"
    "- nudge: 2 to 4 words, a question, naming the thing and the person (\"The meetup?\", \"Drinks with Sam?\", "
    "\"Met Ravi downstairs?\").\n"
    "- back: 2 to 4 words for the moment the user has just come back (\"Back from the meetup?\", \"Seen Ravi?\").\n"
    "- question: one short question asking whether it happened (\"Did you meet Ravi downstairs?\").\n"
    "WITH is the person the loop is with. When WITH is a name, use that name in all three texts; never \"their\", "
    "\"them\" or \"they\" for a person who is named. When WITH is unknown, say where it came from instead (\"on "
    "your Google Meet\"), never \"their\". Write the texts in the language the loop is written in.\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"moment\": true|false, \"at\": \"...\" or null, \"nudge\": \"...\", \"back\": \"...\", \"question\": \"...\"}\n"
    "When moment is false, leave the three texts empty and at null.";

std::string judge_user_text(std::string_view description, const std::optional<std::string>& contact,
                            std::string_view app, std::string_view said, int64_t deadline_ts,
                            const std::optional<std::string>& deadline_label) {
  return fmt::format("LOOP: {}\nWITH: {}\nFROM: {}\nSAID: {}\nWHEN: {} ({})", description,
                     contact ? std::string_view(*contact) : std::string_view("unknown"), app, said,
                     storage::day_label(deadline_ts), deadline_label ? std::string_view(*deadline_label) : "");
}

}  // namespace checkin
