// The shared tool catalogue: the 32 schemas every answering model is shown,
// in their fixed order, parsed once per process into key-ordered JSON.
#include <mutex>

#include "assistant/memory_tools.h"

namespace memory_tools {
namespace {

// The model reads these descriptions as instructions; every word carries
// behaviour, so they stay exactly as written here.
constexpr std::string_view kCatalogue = R"json([
  {
    "function": {
      "description": "Search everything Nimbo has observed on screen -- messages, documents, pages, code -- for a phrase. Use different words from the question when the first CONTEXT was thin. A period in the query (\"last week\", \"in August\", \"kal\") is understood; give start_date/end_date only for an exact span the user named.",
      "name": "search_memory",
      "parameters": {
        "properties": {
          "end_date": {
            "description": "YYYY-MM-DD, inclusive. Only with start_date.",
            "type": "string"
          },
          "kind": {
            "description": "people: who someone is, what Nimbo knows. events: what happened, what was said or seen. Leave out to let the question decide.",
            "enum": [
              "people",
              "events",
              "all"
            ],
            "type": "string"
          },
          "query": {
            "description": "A few specific words; a name, a project, a phrase someone used.",
            "type": "string"
          },
          "start_date": {
            "description": "YYYY-MM-DD, inclusive. Only when the user named a period.",
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "What Nimbo knows about a person: their relation to the user, role, employer, and recent context.",
      "name": "lookup_person",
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
    "type": "function"
  },
  {
    "function": {
      "description": "How the user does things, learned from what they actually do: their routines, the steps of their usual workflows, how they write in each app and to each person (with examples of their own wording), how they like Nimbo to help, and mistakes Nimbo should not repeat. Use before drafting anything in their voice, planning their day, or doing a piece of work they do regularly.",
      "name": "how_they_work",
      "parameters": {
        "properties": {
          "person": {
            "description": "The person it involves, when there is one.",
            "type": "string"
          },
          "query": {
            "description": "What they are doing: 'reply to a client on email', 'weekly review', 'ship a release'.",
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Posts on X and LinkedIn the user has read while scrolling in Chrome: their feed, what they bookmarked, saved, liked or reacted to, their own posts, and the collections they made in Studio. Use for anything about posts they saw, saved or wrote: 'what did I bookmark about agents', 'what were people saying about Cluely on LinkedIn', 'my posts this week'.",
      "name": "search_x_posts",
      "parameters": {
        "properties": {
          "platform": {
            "description": "'x' or 'linkedin' when they named one; leave empty for both.",
            "type": "string"
          },
          "query": {
            "description": "A few words to look for; empty for the most recent.",
            "type": "string"
          },
          "where": {
            "description": "'all' (default), 'bookmarks' (saved posts on LinkedIn), 'likes' (reactions on LinkedIn), 'mine', or the name of one of their collections.",
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "The user's Studio skills for writing on X and LinkedIn: what they keep (taste), how they write (voice), patterns learned from their collections, styles of people they learn from, and the built-in guides 'Posting on X' and 'Posting on LinkedIn' to what each feed rewards. With no name, lists them; with a name, returns that skill.",
      "name": "studio_skill",
      "parameters": {
        "properties": {
          "name": {
            "description": "A skill's name or kind, 'x guide' or 'linkedin guide'. Leave empty to list.",
            "type": "string"
          }
        },
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Writes three drafts of a post for X or LinkedIn about something the user did or thinks, from what Nimbo remembers, in their voice on that platform, with their Studio skills and that platform's posting guide. Every draft is checked for invented facts and copying. Use when they ask for a post, tweet, thread or LinkedIn post. Takes about half a minute.",
      "name": "draft_x_post",
      "parameters": {
        "properties": {
          "platform": {
            "description": "'linkedin' when they asked for a LinkedIn post; otherwise 'x'.",
            "type": "string"
          },
          "skills": {
            "description": "Names of Studio skills they asked to use, if any; their voice is always used.",
            "items": {
              "type": "string"
            },
            "type": "array"
          },
          "thread": {
            "description": "True only if they asked for a thread on X.",
            "type": "boolean"
          },
          "topic": {
            "description": "What the post is about, in their words.",
            "type": "string"
          }
        },
        "required": [
          "topic"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "What the user asked Nimbo to write down, the cards Nimbo showed during their calls, and their meeting notes -- newest first. Use for 'what did I write down', 'what did we decide on the call', 'what was that note about'. search_memory finds these by meaning too; this lists them by time.",
      "name": "recent_notes",
      "parameters": {
        "properties": {
          "days": {
            "description": "How many days back, 1 to 90. Default 7.",
            "type": "integer"
          }
        },
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "ONLY when the user asks what Nimbo or Quillet can do, what its features are, or how to use it: opens a short tour on their screen, one feature at a time. Then answer in one sentence pointing to it; never list the features yourself.",
      "name": "show_what_i_can_do",
      "parameters": {
        "properties": {},
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "When the user asks about coding agents, how to connect Claude Code, Codex, GitHub Copilot or Cursor, or how Nimbo writes code for them: opens the steps to connect a coding tool on their screen. Then answer in one sentence pointing to it; never list the steps yourself.",
      "name": "show_coding_setup",
      "parameters": {
        "properties": {},
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "The user's full open to-do list with ids, deadlines and who each item is with.",
      "name": "open_loops",
      "parameters": {
        "properties": {},
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "What comes to mind around a person, a piece of work, or a thing: the workstreams, people, meetings and tasks most strongly associated with it right now. Use this to connect things -- who is on what, what a call was about.",
      "name": "related_memories",
      "parameters": {
        "properties": {
          "about": {
            "description": "A person's name, a workstream or project, or a thing Nimbo knows.",
            "type": "string"
          }
        },
        "required": [
          "about"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Record what the user just stated about a person, as their own confirmed word, used everywhere after (drafts, briefs, answers, agents). ONLY when their message explicitly corrects Nimbo (\"no, X left Acme\", \"actually she's my sister\", \"Ravelle is male\"), tells Nimbo a person's birthday or anniversary (\"Merin's birthday is 14 October\"), or gives a standing instruction about them (\"use WhatsApp for him, not email\", \"write to her in Hindi\", \"never message him before 10\"). fact_type pronoun: he, she or they. reach_on: the app to reach them on. writes_in: the language or style to write to them in. note: any other standing instruction, in the user's words. Never call this because the context merely seems to disagree.",
      "name": "correct_memory",
      "parameters": {
        "properties": {
          "fact_type": {
            "enum": [
              "relation",
              "role",
              "employer",
              "works_on",
              "birthday",
              "anniversary",
              "pronoun",
              "reach_on",
              "writes_in",
              "note"
            ],
            "type": "string"
          },
          "new_value": {
            "description": "What is true now. Empty when the user only said the old value is wrong. A birthday or anniversary is the day and month, e.g. \"14 October\".",
            "type": "string"
          },
          "old_value": {
            "description": "The value the user said is wrong, if they named it.",
            "type": "string"
          },
          "person": {
            "type": "string"
          }
        },
        "required": [
          "person",
          "fact_type"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Propose a designed Google Slides deck the user asked for (a pitch deck, a review, a talk). Write the real content from what you know about the user and their work -- not placeholders. Design it like a strong pitch deck: open with cover, vary the layouts (cards for 2-4 parallel ideas, stats only for real numbers, timeline for steps or a roadmap, quote for a real line someone said, section to divide a long deck, image for a slide carried by its picture), end with closing. Pick the theme for the audience and describe 3 to 5 pictures. The user confirms on a card before it is created.",
      "name": "create_presentation",
      "parameters": {
        "properties": {
          "image_style": {
            "description": "One consistent picture style for the whole deck, e.g. 'soft-lit editorial photography, warm tones, shallow depth of field' or 'minimal 3D clay illustration on a plain pastel background'.",
            "type": "string"
          },
          "slides": {
            "items": {
              "properties": {
                "image": {
                  "description": "What the slide's picture shows, concretely (subject, setting, mood). Only on cover, bullets, image or closing; 3 to 5 per deck.",
                  "type": "string"
                },
                "layout": {
                  "enum": [
                    "cover",
                    "section",
                    "bullets",
                    "cards",
                    "stats",
                    "quote",
                    "timeline",
                    "image",
                    "closing"
                  ],
                  "type": "string"
                },
                "notes": {
                  "description": "Speaker notes: 2-4 sentences of what to say.",
                  "type": "string"
                },
                "points": {
                  "description": "bullets: 3-5 lines under 15 words. cards: 2-4 as 'Heading: one line'. stats: 2-4 as 'value: what it measures' -- only real figures. timeline: 2-4 as 'When: what happens'. cover: small footer items (name, date).",
                  "items": {
                    "type": "string"
                  },
                  "type": "array"
                },
                "subtitle": {
                  "description": "One lead line (cover: the tagline; quote: who said it).",
                  "type": "string"
                },
                "title": {
                  "type": "string"
                }
              },
              "required": [
                "layout",
                "title"
              ],
              "type": "object"
            },
            "type": "array"
          },
          "theme": {
            "description": "ember: warm cream and coral (Quillet's own). midnight: dark navy, periwinkle -- tech, investors. forest: cream and deep green, gold -- calm, premium. mono: white, black, one red-orange -- stark, modern. ocean: pale blue-green, teal -- clear, friendly.",
            "enum": [
              "ember",
              "midnight",
              "forest",
              "mono",
              "ocean"
            ],
            "type": "string"
          },
          "title": {
            "type": "string"
          }
        },
        "required": [
          "title",
          "theme",
          "slides"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Change a deck Quillet already made (\"add images\", \"make it darker\", \"add a slide on pricing\"): it is rebuilt in place under the same link once the user confirms. Call it first with no slides to get the deck as it is, then again with the COMPLETE new version. Defaults to the deck made most recently in this chat.",
      "name": "revise_presentation",
      "parameters": {
        "properties": {
          "deck": {
            "description": "The deck's Google Slides link, when the user gave one. Omit for the one made in this chat.",
            "type": "string"
          },
          "image_style": {
            "description": "One consistent picture style for the whole deck, e.g. 'soft-lit editorial photography, warm tones, shallow depth of field' or 'minimal 3D clay illustration on a plain pastel background'.",
            "type": "string"
          },
          "slides": {
            "items": {
              "properties": {
                "image": {
                  "description": "What the slide's picture shows, concretely (subject, setting, mood). Only on cover, bullets, image or closing; 3 to 5 per deck.",
                  "type": "string"
                },
                "layout": {
                  "enum": [
                    "cover",
                    "section",
                    "bullets",
                    "cards",
                    "stats",
                    "quote",
                    "timeline",
                    "image",
                    "closing"
                  ],
                  "type": "string"
                },
                "notes": {
                  "description": "Speaker notes: 2-4 sentences of what to say.",
                  "type": "string"
                },
                "points": {
                  "description": "bullets: 3-5 lines under 15 words. cards: 2-4 as 'Heading: one line'. stats: 2-4 as 'value: what it measures' -- only real figures. timeline: 2-4 as 'When: what happens'. cover: small footer items (name, date).",
                  "items": {
                    "type": "string"
                  },
                  "type": "array"
                },
                "subtitle": {
                  "description": "One lead line (cover: the tagline; quote: who said it).",
                  "type": "string"
                },
                "title": {
                  "type": "string"
                }
              },
              "required": [
                "layout",
                "title"
              ],
              "type": "object"
            },
            "type": "array"
          },
          "theme": {
            "description": "ember: warm cream and coral (Quillet's own). midnight: dark navy, periwinkle -- tech, investors. forest: cream and deep green, gold -- calm, premium. mono: white, black, one red-orange -- stark, modern. ocean: pale blue-green, teal -- clear, friendly.",
            "enum": [
              "ember",
              "midnight",
              "forest",
              "mono",
              "ocean"
            ],
            "type": "string"
          },
          "title": {
            "type": "string"
          }
        },
        "required": [],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Propose a Google Doc the user asked for (a proposal, notes, a plan), with its full written content. The user confirms before it is created.",
      "name": "create_document",
      "parameters": {
        "properties": {
          "content": {
            "description": "The whole document, plain text with blank lines between sections.",
            "type": "string"
          },
          "title": {
            "type": "string"
          }
        },
        "required": [
          "title",
          "content"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Propose a Google Sheet the user asked for (a budget, a tracker, a list of leads, a comparison). Write the real rows from what you know -- not placeholders. Each tab's first row is its headers. Use formulas where they help (\"=SUM(B2:B9)\"). The user can edit cells and confirms before it is created.",
      "name": "create_spreadsheet",
      "parameters": {
        "properties": {
          "tabs": {
            "items": {
              "properties": {
                "name": {
                  "type": "string"
                },
                "rows": {
                  "description": "Rows of cells; the first row is the headers.",
                  "items": {
                    "items": {
                      "type": "string"
                    },
                    "type": "array"
                  },
                  "type": "array"
                }
              },
              "required": [
                "name",
                "rows"
              ],
              "type": "object"
            },
            "type": "array"
          },
          "title": {
            "type": "string"
          }
        },
        "required": [
          "title",
          "tabs"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Move (reschedule) or cancel events already on the user's Google Calendar; guests are emailed the change. Name the event the way the user did (its title or who it is with) and the day it is on. When several fit, the tool lists them: ask the user which, then call again with pick, or with every_match when they mean all of them. The user confirms before anything changes.",
      "name": "change_calendar_event",
      "parameters": {
        "properties": {
          "action": {
            "enum": [
              "move",
              "cancel"
            ],
            "type": "string"
          },
          "date": {
            "description": "YYYY-MM-DD the event is on now. Default: the next 14 days.",
            "type": "string"
          },
          "duration_minutes": {
            "description": "For move: a new length. Default: unchanged.",
            "type": "integer"
          },
          "event": {
            "description": "The event as the user named it: a title, or who it is with.",
            "type": "string"
          },
          "every_match": {
            "description": "Act on every event that fits (\"delete both\").",
            "type": "boolean"
          },
          "new_start": {
            "description": "For move: YYYY-MM-DDTHH:MM in the user's local time.",
            "type": "string"
          },
          "pick": {
            "description": "Which one of a list the tool gave, from 1.",
            "type": "integer"
          }
        },
        "required": [
          "action",
          "event"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Propose a Google Calendar event the user asked for. Attendees are names from their contacts or email addresses; invites are emailed with a Google Meet link. A meeting with anyone (\"a meet with Tamsel\") MUST name them in attendees, or nobody is invited and there is no Meet link; an empty list is only for an event for the user alone. The user confirms before it is added.",
      "name": "create_calendar_event",
      "parameters": {
        "properties": {
          "attendees": {
            "description": "Everyone the meeting is with, by name or address. Empty only for an event with nobody else.",
            "items": {
              "type": "string"
            },
            "type": "array"
          },
          "description": {
            "type": "string"
          },
          "duration_minutes": {
            "description": "Default 30.",
            "type": "integer"
          },
          "start": {
            "description": "YYYY-MM-DDTHH:MM in the user's local time.",
            "type": "string"
          },
          "title": {
            "type": "string"
          },
          "video_call": {
            "description": "Add a Google Meet link. Default true when there are attendees.",
            "type": "boolean"
          }
        },
        "required": [
          "title",
          "start",
          "attendees"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Look at the window the user is looking at right now (the one behind Quillet) and get everything it shows, written down: the open conversation word for word, the chat list beside it, anything else. Use it when they ask about their screen, \"this chat\", \"this group\", \"what they said here\", or to reply to what is open.",
      "name": "look_at_screen",
      "parameters": {
        "properties": {},
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Type text into the app the user was in (WhatsApp, Slack, Messages...), at the cursor in the box that has it there: the message box of the open chat. Only when they ask you to put, type, paste or fill in a reply or text there; never when they only asked what is on screen or what to say. It never removes text: when the box already has text it types nothing and tells you to ask. To tag people in a group, write @Name in the text and list them in mention: Nimbo picks each from the app's mention list. It sends only when this request says to send (send: true); otherwise they read it and send it themselves. Write the text in their voice first; use look_at_screen to see the conversation when you need it.",
      "name": "type_into_app",
      "parameters": {
        "properties": {
          "add_after": {
            "description": "true only once they said to add it after the text already in the box.",
            "type": "boolean"
          },
          "app": {
            "description": "The app's name, when it is not the one they were just in.",
            "type": "string"
          },
          "as_is": {
            "description": "true when these are their words or words already written (a title they gave, text from the screen, a saved piece): typed exactly, never rewritten.",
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
          "send": {
            "description": "true only when this request says to send it; otherwise it is typed and left for them.",
            "type": "boolean"
          },
          "text": {
            "description": "Exactly what to type.",
            "type": "string"
          }
        },
        "required": [
          "text"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Type a piece Nimbo wrote, saved in their Notepad, back into the app they were in, word for word: when they ask to bring it back, restore it, put it back or type it again. Never write a new piece for that. Say which saved note you typed; when several could match, ask which one.",
      "name": "type_saved_note",
      "parameters": {
        "properties": {
          "add_after": {
            "description": "true only once they said to add it after the text already in the box.",
            "type": "boolean"
          },
          "app": {
            "description": "The app's name, when it is not the one they were just in.",
            "type": "string"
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
    "type": "function"
  },
  {
    "function": {
      "description": "Propose an email from the user's Gmail, written in their voice. `to` is a name or an email address (comma separated for several). A name the tool cannot settle comes back as the people it could mean, with evidence; decide from what you know about the user and propose again with that address, asking the user only when the evidence does not settle it. The user chooses Send or Save as draft on a card; nothing is sent before.",
      "name": "draft_email",
      "parameters": {
        "properties": {
          "body": {
            "type": "string"
          },
          "subject": {
            "type": "string"
          },
          "to": {
            "type": "string"
          }
        },
        "required": [
          "to",
          "body"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "The user's Google Contacts: find people by name, email or company (\"who is Amrel?\", \"anyone at Acme?\"), or with no query, how many contacts there are and a few of them. Use it with lookup_person when asked about someone.",
      "name": "contacts",
      "parameters": {
        "properties": {
          "query": {
            "description": "A name, part of a name, an email or a company. Empty to count.",
            "type": "string"
          }
        },
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "The user's Google Calendar events between two dates: times, titles, who is invited, call links. Use for anything about their schedule, meetings or plans on given days.",
      "name": "calendar",
      "parameters": {
        "properties": {
          "end_date": {
            "description": "YYYY-MM-DD, inclusive. Default: the start date.",
            "type": "string"
          },
          "start_date": {
            "description": "YYYY-MM-DD, inclusive. Default: today.",
            "type": "string"
          }
        },
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "The user's Google Docs, Sheets and Slides (edited in the last six months): how many there are and which, newest first. Use to list or count documents, spreadsheets or presentations. Give a name to find one; when one document matches, its full text is returned too -- use that to summarise or answer questions about it.",
      "name": "documents",
      "parameters": {
        "properties": {
          "kind": {
            "description": "Which kind. Default all.",
            "enum": [
              "docs",
              "sheets",
              "slides",
              "all"
            ],
            "type": "string"
          },
          "name": {
            "description": "Words in the document's name, to narrow the list.",
            "type": "string"
          }
        },
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "The user's Gmail. With search, Gmail's own search over all their mail, each match read in full. With needs_attention, the mail Quillet judged worth their attention (requests, bills, security, deadlines) and replies they owe. Otherwise their recent mail, newest first: who wrote, the subject, when, and how it starts. Use for any question about their email or inbox.",
      "name": "mail",
      "parameters": {
        "properties": {
          "about": {
            "description": "A sender, subject or words to narrow to.",
            "type": "string"
          },
          "days": {
            "description": "How many days back, 1 to 30. Default 7.",
            "type": "integer"
          },
          "needs_attention": {
            "description": "True for 'what needs my attention', 'anything important', 'what should I reply to'.",
            "type": "boolean"
          },
          "search": {
            "description": "Search ALL of their Gmail, any date, and read the matching mails in full: topic words with the person as from: (what they said or sent) or {from:name to:name} (mail either way), as Gmail's search box takes them ('from:tamsel launch', '{from:orvik to:orvik} contract'); bare names also match newsletters that merely mention them. Use for what someone said, asked or sent about something, or a particular email.",
            "type": "string"
          }
        },
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "What the user was doing over the last N days, as titled stretches of activity with times, apps and summaries.",
      "name": "recent_activity",
      "parameters": {
        "properties": {
          "days": {
            "maximum": 14,
            "minimum": 1,
            "type": "integer"
          }
        },
        "required": [
          "days"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "The user's agents: named helpers, each with its own web browser and chat (Agents in the sidebar), that order, book, post, sign up and fill forms for the user. Lists each with its state (idle, working, waiting for the user) and what it last said. Use it when the user asks about an agent by name, what their agents are doing, or wants something done on a website.",
      "name": "list_agents",
      "parameters": {
        "properties": {},
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "What one agent is doing right now: its current job, the site, the step it is on and the minutes spent, whether it is waiting for the user and for what, its plan, the results it has in hand so far, what its last self-review judged (what it has, what is left, whether its way is working, a better way it sees), its recent steps, what is queued to run next, and recent jobs. Read it before answering 'how is X going', 'what is it doing', 'how long will it take' (say what is done and left; never invent a time), or before giving the agent an idea with message_agent.",
      "name": "agent_status",
      "parameters": {
        "properties": {
          "name": {
            "description": "The agent's name, as the user said it.",
            "type": "string"
          }
        },
        "required": [
          "name"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Send a message to one agent as if the user typed it in the agent's chat: give it a job (\"reorder yesterday's bowl\"), several jobs in a row (\"submit on SaaSHub, then claim the AlternativeTo listing\": it runs them one after another), answer a question it asked (one of its choices, or the user's own words), steer a running job or hand it an idea (\"use the search box with 'accepted your invitation' instead of scrolling\"), or ask it something. Its reply comes back to relay. For independent tasks, use different agents at the same time (make_agent for a new one); for tasks that depend on each other, send them to one agent with 'then'. A bare YES that would place an order or a payment is passed on only when the user said yes themselves in this turn: set confirmed_by_user true then, never otherwise.",
      "name": "message_agent",
      "parameters": {
        "properties": {
          "confirmed_by_user": {
            "description": "True only when the user themselves said yes in this turn to what the message confirms.",
            "type": "boolean"
          },
          "name": {
            "description": "The agent's name.",
            "type": "string"
          },
          "text": {
            "description": "The message, in the user's words where they gave them.",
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
    "type": "function"
  },
  {
    "function": {
      "description": "Stop an agent's running job. Nothing is paid. Only when the user asks for it to stop.",
      "name": "stop_agent",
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
    "type": "function"
  },
  {
    "function": {
      "description": "Make a new agent when the user asks for one (\"make me an agent that tracks Power Bowl's reports\"), or when they want several independent website tasks done at once and the agents they have are busy or about something else: a short name of one to three words and a brief saying what it does, what it uses and what it never does. It appears under Agents; message_agent then gives it its first job. Reuse an existing agent whose brief fits before making another.",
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
    "type": "function"
  }
])json";

}  // namespace

const std::vector<json>& tool_specs() {
  static std::once_flag once;
  static std::vector<json> specs;
  std::call_once(once, [] {
    json all = json::parse(kCatalogue);
    specs.reserve(32);
    for (auto& tool : all) specs.push_back(std::move(tool));
  });
  return specs;
}

}  // namespace memory_tools
