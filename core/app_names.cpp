// The table of app names and its lookups. Names compare exactly but for
// ASCII case: a Linux name is either the whole name of the app or not it.
#include "core/app_names.h"

#include <array>

#include "core/text.h"

namespace app_names {
namespace {

using N = std::string_view;

// Linux names per app: accessibility (AT-SPI) application name, WM_CLASS
// instance and class, desktop file id. A name that differs from the
// canonical one only in case is not repeated.
constexpr std::array<N, 19> kMail = {"Thunderbird", "Mozilla Thunderbird", "thunderbird-default", "thunderbird-esr",
                                     "org.mozilla.Thunderbird", "net.thunderbird.Thunderbird", "Evolution",
                                     "org.gnome.Evolution", "Geary", "org.gnome.Geary", "KMail", "kmail2",
                                     "org.kde.kmail2", "org.kde.kmail", "Claws Mail", "claws-mail", "Sylpheed",
                                     "Balsa", "org.desktop.Balsa"};
constexpr std::array<N, 1> kSlack = {"com.slack.Slack"};
constexpr std::array<N, 1> kPidgin = {"im.pidgin.Pidgin"};
constexpr std::array<N, 2> kDino = {"dino-im", "im.dino.Dino"};
constexpr std::array<N, 1> kPolari = {"org.gnome.Polari"};
constexpr std::array<N, 3> kQuassel = {"Quassel IRC", "quasselclient", "quassel-client"};
constexpr std::array<N, 1> kKonversation = {"org.kde.konversation"};
constexpr std::array<N, 1> kGajim = {"org.gajim.Gajim"};
constexpr std::array<N, 1> kHexChat = {"io.github.Hexchat"};
constexpr std::array<N, 6> kWhatsApp = {"whatsapp-for-linux", "com.github.eneshecan.WhatsAppForLinux",
                                        "whatsapp-desktop-linux", "io.github.mimbrero.WhatsAppDesktop", "zapzap",
                                        "com.rtosta.zapzap"};
constexpr std::array<N, 4> kTeams = {"teams-for-linux", "teams", "com.github.IsmaelMartinez.teams_for_linux",
                                     "microsoft teams - preview"};
constexpr std::array<N, 4> kTelegram = {"Telegram Desktop", "TelegramDesktop", "telegram-desktop",
                                        "org.telegram.desktop"};
constexpr std::array<N, 2> kSignal = {"signal-desktop", "org.signal.Signal"};
constexpr std::array<N, 1> kDiscord = {"com.discordapp.Discord"};
constexpr std::array<N, 2> kZoom = {"zoom", "us.zoom.Zoom"};
constexpr std::array<N, 3> kElement = {"element-desktop", "im.riot.Riot", "Riot"};

constexpr std::array<N, 4> kChrome = {"google-chrome", "google-chrome-stable", "com.google.Chrome",
                                      "Google Chrome Stable"};
constexpr std::array<N, 2> kChromeBeta = {"google-chrome-beta", "com.google.ChromeBeta"};
constexpr std::array<N, 3> kChromeDev = {"google-chrome-canary", "google-chrome-unstable", "com.google.ChromeDev"};
constexpr std::array<N, 5> kFirefox = {"firefox-esr", "Firefox ESR", "Mozilla Firefox", "org.mozilla.firefox",
                                       "Navigator"};
constexpr std::array<N, 4> kBrave = {"Brave", "brave-browser", "brave-browser-stable", "com.brave.Browser"};
constexpr std::array<N, 3> kEdge = {"microsoft-edge", "microsoft-edge-stable", "com.microsoft.Edge"};
constexpr std::array<N, 2> kChromium = {"chromium-browser", "org.chromium.Chromium"};
constexpr std::array<N, 2> kVivaldi = {"vivaldi-stable", "com.vivaldi.Vivaldi"};
constexpr std::array<N, 1> kOpera = {"com.opera.Opera"};
constexpr std::array<N, 3> kZen = {"zen-browser", "app.zen_browser.zen", "io.github.zen_browser.zen"};
constexpr std::array<N, 3> kGnomeWeb = {"Epiphany", "epiphany-browser", "org.gnome.Epiphany"};

constexpr std::array<N, 9> kNotes = {"GNOME Notes", "bijiben", "org.gnome.Notes", "Xournal++", "xournalpp",
                                     "com.github.xournalpp.xournalpp", "Joplin", "net.cozic.joplin_desktop",
                                     "@joplinapp-desktop"};
constexpr std::array<N, 1> kObsidian = {"md.obsidian.Obsidian"};
constexpr std::array<N, 2> kNotion = {"notion-app", "notion-app-enhanced"};
constexpr std::array<N, 1> kLinear = {"linear-linux"};
constexpr std::array<N, 2> kFigma = {"figma-linux", "io.github.Figma_Linux.Figma_Linux"};
// LibreOffice runs its word processor, spreadsheet and presentations in
// one process ("soffice"); the suite's own names stand for its word
// processor, and a window's class tells the three apart (app_name).
constexpr std::array<N, 8> kWriter = {"LibreOffice Writer", "libreoffice-writer", "org.libreoffice.LibreOffice.writer",
                                      "soffice", "soffice.bin", "LibreOffice", "libreoffice-startcenter",
                                      "org.libreoffice.LibreOffice"};
constexpr std::array<N, 3> kCalc = {"LibreOffice Calc", "libreoffice-calc", "org.libreoffice.LibreOffice.calc"};
constexpr std::array<N, 3> kImpress = {"LibreOffice Impress", "libreoffice-impress",
                                       "org.libreoffice.LibreOffice.impress"};
constexpr std::array<N, 7> kPreview = {"Evince", "Document Viewer", "org.gnome.Evince", "Okular", "org.kde.okular",
                                       "Atril", "org.gnome.Papers"};
constexpr std::array<N, 6> kTextEdit = {"gedit", "org.gnome.gedit", "Text Editor", "gnome-text-editor",
                                        "org.gnome.TextEditor", "kwrite"};
constexpr std::array<N, 3> kCode = {"code-oss", "Visual Studio Code", "com.visualstudio.code"};
constexpr std::array<N, 2> kIdea = {"jetbrains-idea", "jetbrains-idea-ce"};

constexpr std::array<N, 10> kTerminal = {"GNOME Terminal", "gnome-terminal", "gnome-terminal-server",
                                         "org.gnome.Terminal", "Konsole", "org.kde.konsole", "xterm", "uxterm",
                                         "xfce4-terminal", "mate-terminal"};
// Apps that show no accessibility tree at all (X toolkit and Motif apps):
// their windows cannot be read, and capture does not try.
constexpr std::array<N, 8> kNoTree = {"xterm", "uxterm", "rxvt", "urxvt", "xpdf", "xedit", "xcalc", "xmessage"};
// Chat apps whose message view gives no text on the bus (HexChat's is a
// widget of its own): their channels and names are read, their messages
// never. By canonical name.
constexpr std::array<N, 1> kNoMessageText = {"HexChat"};

// Processes that run several apps of the table, named by their windows'
// class instead.
constexpr std::array<N, 3> kSuites = {"soffice", "soffice.bin", "LibreOffice"};
// The apps the suite runs, by their rows' canonical names.
constexpr std::array<N, 3> kSuiteApps = {"Pages", "Numbers", "Keynote"};

constexpr std::array<N, 9> kFinder = {"Files", "Nautilus", "org.gnome.Nautilus", "Dolphin", "org.kde.dolphin",
                                      "Thunar", "pcmanfm", "xfdesktop", "nemo"};

constexpr std::array<N, 3> kKeychain = {"Passwords and Keys", "Seahorse", "org.gnome.seahorse.Application"};
constexpr std::array<N, 1> kKeePassXC = {"org.keepassxc.KeePassXC"};
constexpr std::array<N, 1> kBitwarden = {"com.bitwarden.desktop"};

// The system's own surfaces: shells and panels, settings, password prompts,
// screen savers, the window manager.
constexpr std::array<N, 5> kSettings = {"gnome-control-center", "Settings", "org.gnome.Settings", "systemsettings",
                                        "xfce4-settings-manager"};
constexpr std::array<N, 4> kShell = {"gnome-shell", "plasmashell", "xfce4-panel", "lxpanel"};
constexpr std::array<N, 2> kPrompts = {"polkit-gnome-authentication-agent-1", "gcr-prompter"};
constexpr std::array<N, 2> kSaver = {"xscreensaver", "gnome-screensaver"};
constexpr std::array<N, 1> kWindows = {"openbox"};

constexpr std::array<App, 54> kAll = {{
    {"Mail", Kind::Mail, kMail},
    {"Microsoft Outlook", Kind::Mail, {}},  // web only on Linux
    {"Outlook", Kind::Mail, {}},
    {"Messages", Kind::Chat, {}},  // no Linux twin: iMessage exists only on Apple's systems
    {"Slack", Kind::Chat, kSlack},
    {"WhatsApp", Kind::Chat, kWhatsApp},
    {"Microsoft Teams", Kind::Chat, kTeams},
    {"Telegram", Kind::Chat, kTelegram},
    {"Signal", Kind::Chat, kSignal},
    {"Discord", Kind::Chat, kDiscord},
    {"zoom.us", Kind::Chat, kZoom},
    {"Element", Kind::Chat, kElement},
    {"Pidgin", Kind::Chat, kPidgin},
    {"Dino", Kind::Chat, kDino},
    {"HexChat", Kind::Chat, kHexChat},
    {"Polari", Kind::Chat, kPolari},
    {"Quassel", Kind::Chat, kQuassel},
    {"Konversation", Kind::Chat, kKonversation},
    {"Gajim", Kind::Chat, kGajim},
    {"Google Chrome", Kind::Browser, kChrome},
    {"Google Chrome Beta", Kind::Browser, kChromeBeta},
    {"Google Chrome Canary", Kind::Browser, kChromeDev},
    {"Safari", Kind::Browser, {}},  // no Linux twin
    {"Arc", Kind::Browser, {}},     // no Linux twin
    {"Firefox", Kind::Browser, kFirefox},
    {"Brave Browser", Kind::Browser, kBrave},
    {"Microsoft Edge", Kind::Browser, kEdge},
    {"Chromium", Kind::Browser, kChromium},
    {"Vivaldi", Kind::Browser, kVivaldi},
    {"Opera", Kind::Browser, kOpera},
    {"Zen", Kind::Browser, kZen},
    {"GNOME Web", Kind::Browser, kGnomeWeb},
    {"Notes", Kind::Notes, kNotes},
    {"Obsidian", Kind::Notes, kObsidian},
    {"Notion", Kind::Notes, kNotion},
    {"Linear", Kind::Other, kLinear},
    {"Figma", Kind::Other, kFigma},
    {"Pages", Kind::Documents, kWriter},
    {"Numbers", Kind::Documents, kCalc},
    {"Keynote", Kind::Documents, kImpress},
    {"Preview", Kind::Documents, kPreview},
    {"TextEdit", Kind::Documents, kTextEdit},
    {"Code", Kind::Other, kCode},
    {"IntelliJ IDEA", Kind::Other, kIdea},
    {"Terminal", Kind::Terminal, kTerminal},
    {"Finder", Kind::Files, kFinder},
    {"Keychain Access", Kind::Passwords, kKeychain},
    {"KeePassXC", Kind::Passwords, kKeePassXC},
    {"Bitwarden", Kind::Passwords, kBitwarden},
    {"System Settings", Kind::System, kSettings},
    {"SystemUIServer", Kind::System, kShell},
    {"SecurityAgent", Kind::System, kPrompts},
    {"ScreenSaverEngine", Kind::System, kSaver},
    {"WindowServer", Kind::System, kWindows},
}};

const App* row_of(std::string_view name) {
  for (const auto& a : kAll) {
    if (text::ascii_iequal(a.canonical, name)) return &a;
    for (auto n : a.linux_names)
      if (text::ascii_iequal(n, name)) return &a;
  }
  return nullptr;
}

}  // namespace

std::span<const App> table() { return kAll; }

std::optional<std::string_view> canonical(std::string_view name) {
  if (const App* a = row_of(name)) return a->canonical;
  return std::nullopt;
}

bool is(std::string_view name, std::string_view canonical_name) {
  if (text::ascii_iequal(name, canonical_name)) return true;
  const App* a = row_of(name);
  return a && text::ascii_iequal(a->canonical, canonical_name);
}

std::optional<std::string_view> among(std::string_view name, std::span<const std::string_view> list) {
  for (auto c : list)
    if (is(name, c)) return c;
  return std::nullopt;
}

std::vector<std::string_view> names_of(std::string_view canonical_name) {
  std::vector<std::string_view> out{canonical_name};
  for (const auto& a : kAll)
    if (text::ascii_iequal(a.canonical, canonical_name)) out.insert(out.end(), a.linux_names.begin(), a.linux_names.end());
  return out;
}

std::vector<std::string_view> names_of_kind(Kind kind) {
  std::vector<std::string_view> out;
  for (const auto& a : kAll)
    if (a.kind == kind) {
      out.push_back(a.canonical);
      out.insert(out.end(), a.linux_names.begin(), a.linux_names.end());
    }
  return out;
}

std::optional<Kind> kind_of(std::string_view name) {
  if (const App* a = row_of(name)) return a->kind;
  return std::nullopt;
}

bool readable(std::string_view name) {
  for (auto n : kNoTree)
    if (text::ascii_iequal(n, name)) return false;
  return true;
}

bool messages_unreadable(std::string_view name) { return among(name, kNoMessageText).has_value(); }

std::string_view office_app_of(std::string_view name, std::string_view document_role) {
  const App* a = row_of(name);
  if (!a || a->canonical != std::string_view("Pages")) return name;
  if (document_role == "AXDocumentSpreadsheet") return kCalc.front();
  if (document_role == "AXDocumentPresentation") return kImpress.front();
  return name;
}

std::string_view app_name(std::string_view name, std::optional<std::string_view> window_class,
                          std::optional<std::string_view> window_title) {
  bool suite = false;
  for (auto n : kSuites) suite = suite || text::ascii_iequal(n, name);
  if (!suite) return name;
  // A window the suite has just opened may not have its own class yet
  // ("soffice", the start center's) while its title already ends with the
  // app's name ("Untitled 1 - LibreOffice Calc").
  if (const size_t dash = window_title ? window_title->rfind(" - ") : std::string_view::npos;
      dash != std::string_view::npos) {
    const std::string_view tail = window_title->substr(dash + 3);
    const App* t = row_of(tail);
    if (t && !t->linux_names.empty() && text::ascii_iequal(t->linux_names.front(), tail))
      for (auto c : kSuiteApps)
        if (t->canonical == c) return t->linux_names.front();
  }
  if (!window_class) return name;
  const App* a = row_of(*window_class);
  if (!a || a->linux_names.empty()) return name;
  return a->linux_names.front();
}

}  // namespace app_names
