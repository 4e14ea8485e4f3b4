#pragma once
// Pieces that, repeated to 64 KB, once made the scrub's cost grow with the
// square of the text: the long-input test checks each is still checked and
// the scrub benchmark times each.
#include <string_view>

namespace testsupport {

inline constexpr std::string_view kScrubLongPieces[] = {
    "pin 1 ",           "code to the ",         "| a | password |\n",
    "one two ",         "security question a ", "passport 1 ",
    "recovery phrase: ", "Network X, key ",     "curl -u a:",
    "4111 1111\n",      "password for the ",    "hasło to ",
    "Kennwort | a\n",   "site,password\n",     "echo x | ",
    "commit a1b2c3d ",  "pass: 1, fail: ",      "0x1f",
    "psk: |\n  ",       "--db-pass ",           "what's the PIN?\n",
    // One token with no space in it, a key or a word at every few
    // characters, where a value read from each of its words would run to
    // its end.
    "password=",        "${PASS:-",             "token=",
    "pin:",             "-----BEGIN",           "=",
    ":",                "0123456789",           "https://example.com/cb?token=&",
    "?token=",          "key=",                 "code:",
    "a_",               "aB",                   "pwd=",
    // A code's or a PIN's word again and again, each read with what
    // follows it as what the code is for.
    "code to ",         "PIN for ",             "pin pin ",
    // The same with a join that reads on: a digit on the line, the
    // language's "is" between two words.
    "PIN for 1 ",       "pin is pin ",
    // A code set off by a dash before the words that say what it opens,
    // again and again on one line.
    "4471 \u2014 \u043a\u043e\u0434 \u043e\u0442 \u0432\u043e\u0440\u043e\u0442, \u0430 ",
    "4471 \u2014 \u044d\u0442\u043e \u043a\u043e\u0434 \u043e\u0442 \u0432\u043e\u0440\u043e\u0442, \u0430 ",
    "5804 \u2014 the code for the gate, and 7163 \u2014 for the shed. ",
    "5804 \u2013 is the code for the gate, and ",
    "5804 - the code for the gate, ",
    "4471 \u2013 der Code f\u00fcr das Tor, und ",
    "4471 - el c\u00f3digo de la puerta, y ",
    // A lock's word, its code and a dash; a chat's turn; a label's line
    // under itself.
    "code 1357 \u2014 the gate code ", "gate code 1357 \u2014 shed code 7163 \u2014 ",
    "A: the code is 1357\n",          "Q: code?\nA: 1357\n",
    "Password: \n",
    // Digits and separators read as one run of numbers: a card's groups,
    // a phrase's numbered words, a number to mask.
    "1 ",               "1 2 ",                 "12 34 ",
    "+1 ",              "1-",                   "1.",
    "(1) ",             "1\xc2\xa0",             "1\xe2\x80\x89",
    "12-3456-",         "1/2/",                 "12:34:",
    // Dates, times, amounts, bank and card groups; with a long number
    // after each, so that the outgoing road looks for what holds numbers
    // as they are.
    "2024-03-15 ",      "03.01.2027 ",          "9:30 ",
    "2027-01-03T09:30:00Z ", "$1,234.56 ",      "1.234,56 \xe2\x82\xac ",
    "DE89 3704 0044 0532 0130 00 ", "4111 1111 ",
    "03.01.2027 1234567 ", "$1,234.56 1234567 ", "1,2 1234567 ",
    "1.2.3 1234567 ",
    // A card's word before each group, read with the groups near it.
    "card 4111 ",       "cvv 1 ",
    // Where on a card its code is printed, again and again on one line:
    // each is read with the rest of its line as the card's record.
    "on the back 123 /", "cvv back 123 ",
    // A part of a secret named again and again on one line, each read
    // with the stretch of the line before it.
    "the rest: ",       "and the rest: 7 1 6 ",
    // A card's word and a join with no code after it, each read ahead
    // for one.
    "\u0631\u0645\u0632 \u06a9\u0627\u0631\u062a: ",
    // A short credential's word and its join again and again, each read
    // with the words before it and the value after it.
    "pw is ",           "torcode is ",          "pin-nummer: ",
    "cvc2: ",
    // A network's word again and again on one line, each once a line to
    // read; a card's code below each of its names; a network's pair.
    "wifi a / ",        "Wi-Fi: a / ",          "CVV\n123\n",
    "SSID a\nKey ",     "WLAN key for a\n",
    // A card's or a secret's part named again and again on one line, each
    // read with the words before it; a PIN and a second secret named for
    // its use; a word read as a run of key groups to the line's end.
    "Karte Teil 1: ",   "part 1 ",              "pass: first half is ",
    "暗証番号 5831 ・署名用 ", "DigiD ",           "DigiD part 1 ",
};

}  // namespace testsupport
