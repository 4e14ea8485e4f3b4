// The voice conversation's tool list: its own tools worded for speech, then
// the shared catalogue rewritten into the voice function form.
#include "voice/voice_catalogue.h"

#include <mutex>

#include "assistant/memory_tools.h"
#include "core/text.h"
#include "voice/agent_settings.h"

namespace agent {

using json = nlohmann::json;

namespace {

// The model reads these descriptions as instructions; every word carries
// behaviour, so they stay exactly as written here and are never shortened.
constexpr std::string_view kVoiceTools = R"json([
  {
    "description": "The user's current OPEN tasks with deadlines and overdue status. Use for any question about tasks, what's due, what's overdue, what's on their plate, or the status of a specific task.",
    "name": "get_open_tasks",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "A summary of what Nimbo knows right now from the user's recent screen activity, people, and context.",
    "name": "get_situation_report",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Mark an open task as done because the user said it is finished, paid, sent or handled. Pass the task id if known, otherwise the user's own words for it.",
    "name": "complete_task",
    "parameters": {
      "properties": {
        "task": {
          "description": "Task id, or the words the user used.",
          "type": "string"
        }
      },
      "required": [
        "task"
      ],
      "type": "object"
    }
  },
  {
    "description": "Remove an open task or reply item from the user's list because they don't want it: not needed, won't reply, take it off needs-attention. Only for an item ON THEIR LIST that they name; never for words they are dictating for a message (\"tell them not to reply\" is a message to write, not a task to remove).",
    "name": "dismiss_task",
    "parameters": {
      "properties": {
        "task": {
          "description": "Task id, or the words the user used.",
          "type": "string"
        }
      },
      "required": [
        "task"
      ],
      "type": "object"
    }
  },
  {
    "description": "The user says one thing you SPOTTED is already handled, so stop raising THAT thing. Settles the single standing item, not the person: anything new about them later is still briefed normally, and nothing is deleted. For the lines you said were not on their to-do list.",
    "name": "settled_that",
    "parameters": {
      "properties": {
        "subject": {
          "description": "Who or what the settled item is about, in the user's own words -- a person, a company, a bill.",
          "type": "string"
        }
      },
      "required": [
        "subject"
      ],
      "type": "object"
    }
  },
  {
    "description": "Put an open task off for some hours; it comes back afterwards.",
    "name": "snooze_task",
    "parameters": {
      "properties": {
        "hours": {
          "maximum": 168,
          "minimum": 1,
          "type": "number"
        },
        "task": {
          "type": "string"
        }
      },
      "required": [
        "task",
        "hours"
      ],
      "type": "object"
    }
  },
  {
    "description": "Put something new on the user's list. `description` is a short title, four to eight words naming what to do; `said` is their full sentence, kept underneath. Deadline as they said it (\"tomorrow\", \"kal\", \"Friday 5pm\"). If they did not say WHEN, ask before calling this -- an undated task is one nobody is reminded about. Refuses a near-duplicate of an open task.",
    "name": "add_task",
    "parameters": {
      "properties": {
        "deadline": {
          "type": "string"
        },
        "description": {
          "description": "Short title, e.g. \"Finalize the Nimbo domain name\".",
          "type": "string"
        },
        "said": {
          "description": "What the user actually said, in full.",
          "type": "string"
        }
      },
      "required": [
        "description"
      ],
      "type": "object"
    }
  },
  {
    "description": "Give an open task a different title, in the user's chosen words.",
    "name": "rename_task",
    "parameters": {
      "properties": {
        "task": {
          "description": "Task id, or the words the user used.",
          "type": "string"
        },
        "title": {
          "description": "The new short title.",
          "type": "string"
        }
      },
      "required": [
        "task",
        "title"
      ],
      "type": "object"
    }
  },
  {
    "description": "Put a deadline on an open task, or change the one it has. Use it for the answer to \"when do you need that by?\" and for any \"move it to\" / \"by Friday\" / \"kal tak\".",
    "name": "set_deadline",
    "parameters": {
      "properties": {
        "deadline": {
          "description": "When, in the user's own words: \"tomorrow\", \"friday 5pm\", \"kal shaam\", \"next week\".",
          "type": "string"
        },
        "task": {
          "description": "Task id, or the words the user used for it.",
          "type": "string"
        }
      },
      "required": [
        "task",
        "deadline"
      ],
      "type": "object"
    }
  },
  {
    "description": "Start taking notes on the call that is on screen right now, with the live helper -- when the user asks (\"take notes\", \"start notes on this call\", \"notes on this demo\"). For calls Nimbo did not offer on by itself: a demo, a huddle, a browser call. Needs nothing else from the user.",
    "name": "take_notes",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Stop taking notes on the current call (\"stop notes\", \"stop taking notes\", \"the call is over\").",
    "name": "stop_notes",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Save text to the user's Notepad and show it on screen -- a definition, a thought, a list, or writing they asked you to produce AND keep (\"make a note\", \"note this down\", \"save this\"). Pass the full text, never a summary of it.",
    "name": "make_note",
    "parameters": {
      "properties": {
        "text": {
          "type": "string"
        },
        "title": {
          "type": "string"
        }
      },
      "required": [
        "title",
        "text"
      ],
      "type": "object"
    }
  },
  {
    "description": "Open one part of the Quillet app on the user's screen, when they ask to see or open it.",
    "name": "show_screen",
    "parameters": {
      "properties": {
        "screen": {
          "description": "Which part to open.",
          "enum": [
            "today",
            "open_loops",
            "meetings",
            "memory",
            "episodic_memory",
            "notepad",
            "settings"
          ],
          "type": "string"
        }
      },
      "required": [
        "screen"
      ],
      "type": "object"
    }
  },
  {
    "description": "The user wants Nimbo to forget, delete or remove a person, a project or thing, or a workstream from its memory. This ONLY opens a review on screen listing exactly what would be removed; it never deletes. Pass the name as they said it.",
    "name": "forget",
    "parameters": {
      "properties": {
        "what": {
          "description": "The person, thing or workstream, by name.",
          "type": "string"
        }
      },
      "required": [
        "what"
      ],
      "type": "object"
    }
  },
  {
    "description": "The bills, deliveries, security notices, invites and work mail Nimbo noticed and has not yet been told what to do with, with ids.",
    "name": "mail_needing_attention",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Take a mail item off needs-attention: already handled, paid, not wanted.",
    "name": "dismiss_mail_item",
    "parameters": {
      "properties": {
        "id": {
          "type": "string"
        }
      },
      "required": [
        "id"
      ],
      "type": "object"
    }
  },
  {
    "description": "Store something the user told Nimbo, in their own words: a fact about themselves or a preference (about_me), something to pay attention to (pay_attention), or something to ignore (ignore). Only when the user actually said it.",
    "name": "remember",
    "parameters": {
      "properties": {
        "kind": {
          "enum": [
            "about_me",
            "pay_attention",
            "ignore"
          ],
          "type": "string"
        },
        "text": {
          "description": "What they said, as they said it.",
          "type": "string"
        }
      },
      "required": [
        "kind",
        "text"
      ],
      "type": "object"
    }
  },
  {
    "description": "The card or note NIMBO showed (its own sticky card), in full, so a follow-up about it -- read it, explain the second step, how do I start that -- is answered from it. It is NOT the user's screen: for what is on their screen or in an app, use whats_in_front. Never make a new card for a follow-up.",
    "name": "whats_on_screen",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Closes everything Nimbo drew or showed over their screen: the board or 3D model, the picture of what it looks like, the real references and Nimbo's card. Call it whenever they ask to close, hide, remove or clear it, whatever they call it (this, the visuals, the board, the notepad, the scratch pad, the picture, the references).",
    "name": "close_visuals",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "The user held the hotkey (Super+Alt) and circled part of their screen, and asked about it: this explains it ON their screen, drawing marks and a card in time with what is said. Call it with their question in their words whenever they have just circled something (you are told when); it returns at once and the explanation is spoken for you a few seconds later, so say only a few words meanwhile and never answer it yourself. A 3D answer takes about half a minute: call it ONCE per question.",
    "name": "explain_on_screen",
    "parameters": {
      "properties": {
        "question": {
          "description": "What they asked about the circled area, in their words.",
          "type": "string"
        }
      },
      "required": [
        "question"
      ],
      "type": "object"
    }
  },
  {
    "description": "They ask to be SHOWN something that is not circled on their screen: \"draw the black hole from Interstellar\", \"show me how a jet engine works in 3D\", \"explain how a transformer works, draw it\". It draws the explanation on their screen, a board or a 3D model you can turn, and says it in time. Never for \"okay\", \"thanks\", \"nice\" or other short replies: answer those in a few words. Call it once their request is whole (never on half a sentence), with their question in their words; say only a few words meanwhile and never answer it yourself, and never write a plan or steps for them to draw it. When they just circled something, use explain_on_screen instead.",
    "name": "show_how_it_works",
    "parameters": {
      "properties": {
        "question": {
          "description": "What they want shown, in their words.",
          "type": "string"
        }
      },
      "required": [
        "question"
      ],
      "type": "object"
    }
  },
  {
    "description": "ONLY when they ask what you or Quillet can do, what its features are, or how to use it (\"tell me what Quillet can do\", \"what can you do for me?\"): opens a short tour on their screen, one feature at a time, each said for you as they go. Never for anything else, and never list the features yourself.",
    "name": "show_what_i_can_do",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Their agents: named helpers under Agents, each with its own web browser, that order, book, buy, post, sign up and fill forms for them. Each with its state, what it last said and the jobs it has been given. Call it before giving a job. For a repeat (\"as usual\", \"like last time\"), try the agent that did it before first; otherwise pick the agent whose brief fits.",
    "name": "list_agents",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Make a new agent when none of theirs fits the job and none has done it before (or they ask for one): a short name of one to three words (\"Protein Orders\") and a brief saying what it does, what it uses and what it never does. Then give it the job with message_agent.",
    "name": "make_agent",
    "parameters": {
      "properties": {
        "brief": {
          "type": "string"
        },
        "name": {
          "type": "string"
        }
      },
      "required": [
        "name",
        "brief"
      ],
      "type": "object"
    }
  },
  {
    "description": "Give one agent a job, answer its question, or steer it, as if they typed it in its chat. text is the whole job with every detail they said AND what you found in their memory (the site they use, the exact product, size and flavour, their last order). The agent checks with them before paying or sending anything. When they name the agent to use, that is final: send it there, whatever its brief says. confirmed_by_user only when they just said yes to something the agent asked.",
    "name": "message_agent",
    "parameters": {
      "properties": {
        "confirmed_by_user": {
          "type": "boolean"
        },
        "name": {
          "type": "string"
        },
        "text": {
          "type": "string"
        }
      },
      "required": [
        "name",
        "text"
      ],
      "type": "object"
    }
  },
  {
    "description": "What one agent is doing now: its job, the step, whether it waits for them and for what. Use it for \"how is it going\" before answering; never invent progress.",
    "name": "agent_status",
    "parameters": {
      "properties": {
        "name": {
          "type": "string"
        }
      },
      "required": [
        "name"
      ],
      "type": "object"
    }
  },
  {
    "description": "When they ask about coding agents, how to connect Claude Code, Codex, GitHub Copilot or Cursor, or how Nimbo codes for them: opens the steps to connect a coding tool on their screen (on this computer or in the cloud, which tool, which folders or repositories, what it may do). Say only that it is open; never list the steps yourself.",
    "name": "show_coding_setup",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "What the window in front of the user shows right now, read from a picture of it: the open conversation word for word, the chat list, anything else. It arrives as their next message a few seconds after you call it. Call it when they ask about their screen, \"this chat\", \"this group\", and before type_into_field when they say \"reply to this\", \"answer him\", \"write back\".",
    "name": "whats_in_front",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Types `text` at the cursor in the app they are in; sends only with send: true when they said to send. ONLY when they ask you to write, draft or type something there (\"write the reply here\", \"draft it in the box\"); never when they asked what is on screen, what to reply, or your opinion: say that out loud. Unless replace is true it removes nothing: when the box already has text it types nothing and tells you to ask. With replace true (they said to change, fix, rewrite, delete or replace what is there) it keeps a Notepad copy of their text and puts the new text in its place. You don't need whats_in_front first: it finds the box and checks it itself. Long or formatted text is pasted with its headings, bold and bullets. Never type the same thing twice. To tag people in a group, write @Name in text and list them in mention. Pass the final text only, in their own voice and style.",
    "name": "type_into_field",
    "parameters": {
      "properties": {
        "add_after": {
          "description": "true only once they said to add it after the text already in the box.",
          "type": "boolean"
        },
        "as_is": {
          "description": "true when these are their words or words already written (a title they gave, a heading, text from the screen or a saved piece): typed exactly, never rewritten.",
          "type": "boolean"
        },
        "field": {
          "description": "The box to type into when the page has several: \"title\", \"body\", or its grey hint as shown (\"Add a title\"). Leave out for the box with the cursor.",
          "type": "string"
        },
        "mention": {
          "description": "People to tag, by the name the chat shows; each written as @Name in text.",
          "items": {
            "type": "string"
          },
          "type": "array"
        },
        "replace": {
          "description": "true when they said to replace, erase, overwrite or override what is in the box: it is taken out and this typed in its place. With no text, it just empties the box (\"remove it\", \"clear the box\").",
          "type": "boolean"
        },
        "send": {
          "description": "true only when THIS request says to send it (\"send it\", \"bhej do\"); otherwise it is typed and left for them.",
          "type": "boolean"
        },
        "text": {
          "type": "string"
        }
      },
      "required": [
        "text"
      ],
      "type": "object"
    }
  },
  {
    "description": "They want writing that is already in a box on their screen formatted (\"format the article\", \"add headings and bullets\", \"make it bold where it matters\"). First call with confirmed false: it formats it in the background keeping every word, and when ready they are asked whether to replace the article with it. Call again with confirmed true ONLY after they say yes to that. Never write a new piece for this, and never type it with type_into_field. You don't need whats_in_front first.",
    "name": "format_in_place",
    "parameters": {
      "properties": {
        "confirmed": {
          "description": "true only after they said yes to replacing the article with the formatted version.",
          "type": "boolean"
        }
      },
      "required": [
        "confirmed"
      ],
      "type": "object"
    }
  },
  {
    "description": "They want the text in a box on their screen replaced with a new version: \"rewrite the article on my screen\" once you have written it, \"update the existing article with this\", \"replace it with the new one\", or yes to your question \"shall I replace the article?\". With confirmed false and text, it keeps the new version and gives you the one question to ask. With confirmed true (they said yes, or THIS request itself says to replace or update what is there), it saves their current text to the Notepad and replaces it; Ctrl+Z undoes it. Leave text out to use the version already waiting. Never tell them to clear the box themselves.",
    "name": "replace_in_place",
    "parameters": {
      "properties": {
        "confirmed": {
          "type": "boolean"
        },
        "text": {
          "description": "The new version, in full. Leave out to use the piece you just wrote or the version already waiting.",
          "type": "string"
        }
      },
      "required": [
        "confirmed"
      ],
      "type": "object"
    }
  },
  {
    "description": "They want a picture put into what they are writing (\"add an image\", \"put a cover picture here\", \"add an image right over here\"). \"Here\", \"right here\" and \"over here\" mean at their cursor in the app they are in: never ask where. A real photo is found first when one would fit (kind photo, with a short stock search); an idea that no photo shows (kind illustration) is drawn in Quillet's one house style. Fit it to the part of the article it goes beside. Describe the picture in one or two sentences.",
    "name": "add_image",
    "parameters": {
      "properties": {
        "description": {
          "description": "What the picture shows, fitted to the article around the cursor.",
          "type": "string"
        },
        "kind": {
          "description": "photo when a real photograph would show it (a desk piled with papers, a person working, a city); illustration for an abstract idea.",
          "enum": [
            "photo",
            "illustration"
          ],
          "type": "string"
        },
        "search": {
          "description": "For a photo: two to five plain words to search photo libraries with (\"messy desk papers\").",
          "type": "string"
        }
      },
      "required": [
        "description",
        "kind"
      ],
      "type": "object"
    }
  },
  {
    "description": "Removes the draft you typed into their app (\"clear what you typed\", \"delete that\", \"undo it\"). Only your own draft, never their text.",
    "name": "clear_typed",
    "parameters": {
      "properties": {},
      "type": "object"
    }
  },
  {
    "description": "Sends the draft you typed into their app, when they now say to send it (\"send it\", \"ok send\", \"bhej do\"). Only your own draft, still in the box as you typed it. When it said the box had changed and they then tell you nothing changed or to send what is there anyway, call it again with as_is true: they have seen the box and said to send it.",
    "name": "send_typed",
    "parameters": {
      "properties": {
        "as_is": {
          "description": "Send whatever is in the box now, because they looked and said to send it.",
          "type": "boolean"
        }
      },
      "type": "object"
    }
  },
  {
    "description": "The user wants a NEW finished piece of writing: a script, a post, an email, a speech, a report, a document, or \"write the actual thing\" after a plan. Never a reply to them, an apology or an explanation, and never to bring back or retype earlier writing (that is type_saved_note). Writes the whole piece in the background and saves it to the Notepad. Pass the request with every detail they gave (parts, order, lines to use, names), not a summary; pass the task too if it is one of their open loops.",
    "name": "write_piece",
    "parameters": {
      "properties": {
        "field": {
          "description": "With place here, the box the piece goes in when the page has several (\"body\"). A title goes in an empty title box by itself.",
          "type": "string"
        },
        "place": {
          "description": "here: they want it in the app or page on their screen; typed into its text box once written, never sent. Otherwise notepad.",
          "enum": [
            "here",
            "notepad"
          ],
          "type": "string"
        },
        "request": {
          "type": "string"
        },
        "rewrites_screen": {
          "description": "true when they want the writing already on their screen rewritten or improved (\"rewrite the article on my screen\", \"make it more technical\"): the writer works from it, and the new version goes straight into the box in its place (their old text is kept in the Notepad). Use place here with it.",
          "type": "boolean"
        },
        "task": {
          "description": "Task id or its words, when the piece is for an open loop.",
          "type": "string"
        }
      },
      "required": [
        "request"
      ],
      "type": "object"
    }
  },
  {
    "description": "Types a piece you wrote, saved in their Notepad, back into the app on their screen, word for word: \"bring back the article\", \"type it again\", \"put it back\". Never write a new piece for that. Say which saved note you typed; if several could match, ask which.",
    "name": "type_saved_note",
    "parameters": {
      "properties": {
        "add_after": {
          "description": "true only once they said to add it after the text already in the box.",
          "type": "boolean"
        },
        "field": {
          "description": "The box when the page has several: \"body\", \"title\", or its grey hint as shown.",
          "type": "string"
        },
        "note": {
          "description": "The saved note's title, or \"last\" for the newest piece.",
          "type": "string"
        }
      },
      "required": [
        "note"
      ],
      "type": "object"
    }
  },
  {
    "description": "The user asked for a plan, a short message to send, or help starting something, without asking for it to be kept. Puts a card on screen with what Nimbo already knows and concrete drafts or first moves. A script, post, email or document they want written in full is write_piece. If they asked for a note, use make_note instead. Pass the request in their words; pass the task too if it is one of their open loops.",
    "name": "help_me_with",
    "parameters": {
      "properties": {
        "request": {
          "type": "string"
        },
        "task": {
          "description": "Task id or its words, when the request is about an open loop.",
          "type": "string"
        }
      },
      "required": [
        "request"
      ],
      "type": "object"
    }
  }
])json";

constexpr size_t kDescriptionLimit = 240;

const std::vector<json>& own_tools() {
  static std::once_flag once;
  static std::vector<json> tools;
  std::call_once(once, [] {
    json all = json::parse(kVoiceTools);
    tools.reserve(all.size());
    for (auto& tool : all) tools.push_back(std::move(tool));
  });
  return tools;
}

// Whole sentences while they fit in the limit; the first always stays, so
// a long first sentence comes out whole.
std::string sentences_within(std::string_view description) {
  std::string trimmed = text::trim(description);
  if (text::char_count(trimmed) <= kDescriptionLimit) return trimmed;
  std::string out;
  size_t used = 0, from = 0;
  bool first = true;
  while (from < trimmed.size()) {
    size_t mark = trimmed.find_first_of(".!?", from);
    size_t end = mark == std::string::npos ? trimmed.size() : mark + 1;
    std::string_view piece = std::string_view(trimmed).substr(from, end - from);
    size_t chars = text::char_count(piece);
    if (!first && used + chars > kDescriptionLimit) break;
    out += piece;
    used += chars;
    first = false;
    from = end;
  }
  return text::trim(out);
}

// A shared chat-completions entry in the voice form.
json voice_form(const json& function) {
  json parameters = json{{"type", "object"}, {"properties", json::object()}};
  if (auto it = function.find("parameters"); it != function.end()) parameters = *it;
  shorten_descriptions(parameters);
  json name = nullptr;
  if (auto it = function.find("name"); it != function.end()) name = *it;
  std::string description;
  if (auto it = function.find("description"); it != function.end() && it->is_string())
    description = sentences_within(it->get_ref<const std::string&>());
  return json{{"name", std::move(name)}, {"description", std::move(description)}, {"parameters", std::move(parameters)}};
}

}  // namespace

std::vector<json> voice_tools() {
  std::vector<json> out = own_tools();
  for (const auto& entry : memory_tools::tool_specs()) {
    if (!entry.is_object()) continue;
    auto function = entry.find("function");
    if (function == entry.end() || !function->is_object()) continue;
    if (auto name = function->find("name"); name != function->end() && *name == "type_saved_note") continue;
    out.push_back(voice_form(*function));
  }
  return out;
}

}  // namespace agent
