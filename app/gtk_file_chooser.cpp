// The window shell's file chooser: the desktop's own dialog, shown on the
// main thread while the asking thread waits for the user.
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "app/gtk_shell.h"
#include "core/text.h"
#include "storage/text_helpers/text_helpers.h"

namespace shell {
namespace {

using Answer = std::promise<std::vector<std::string>>;

// Folders can be chosen only with a button of our own: the chooser's own
// accept would open a chosen folder instead of answering it.
constexpr gint kChooseResponse = 1;

// The panel answers with addresses; those without a local path are left out.
std::vector<std::string> chosen_names(GtkFileChooser* chooser) {
  std::vector<std::string> uris;
  GSList* chosen = gtk_file_chooser_get_uris(chooser);
  for (GSList* n = chosen; n; n = n->next) uris.emplace_back(static_cast<const char*>(n->data));
  g_slist_free_full(chosen, g_free);
  return storage::chosen_paths(uris);
}

void on_native_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
  (*answer)->set_value(response == GTK_RESPONSE_ACCEPT ? chosen_names(GTK_FILE_CHOOSER(dialog))
                                                       : std::vector<std::string>{});
  g_object_unref(dialog);
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
  (*answer)->set_value(response == kChooseResponse ? chosen_names(GTK_FILE_CHOOSER(dialog))
                                                   : std::vector<std::string>{});
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void prepare(GtkFileChooser* chooser, const App::FileChoice& choice) {
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, choice.several ? TRUE : FALSE);
  if (choice.extensions.empty()) return;
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, choice.folders ? "Videos and folders" : "Videos");
  for (const auto& type : choice.extensions) gtk_file_filter_add_pattern(filter, any_case_glob(type).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
}

// Runs on the main thread; answers through the dialog's signal, so the main
// loop keeps running while the user looks.
void show_chooser(const App::FileChoice& choice, const std::shared_ptr<Answer>& answer) {
  const std::string title = choice.title.empty() ? std::string("Choose") : choice.title;
  if (!choice.folders) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Choose", "_Cancel");
    if (!dialog) return answer->set_value({});
    prepare(GTK_FILE_CHOOSER(dialog), choice);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_native_response), new std::shared_ptr<Answer>(answer));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Choose", kChooseResponse, nullptr);
  if (!dialog) return answer->set_value({});
  prepare(GTK_FILE_CHOOSER(dialog), choice);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new std::shared_ptr<Answer>(answer));
  gtk_widget_show(dialog);
}

}  // namespace

std::string any_case_glob(std::string_view extension) {
  std::string glob = "*.";
  for (char c : extension) {
    const char lower = text::to_lower(std::string(1, c))[0];
    const char upper = static_cast<char>(lower >= 'a' && lower <= 'z' ? lower - 'a' + 'A' : lower);
    glob += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
  }
  return glob;
}

std::vector<std::string> GtkApp::choose_files(const FileChoice& choice) {
  if (on_main_thread()) return {};
  auto answer = std::make_shared<Answer>();
  auto future = answer->get_future();
  if (!post_main([answer, choice] { show_chooser(choice, answer); })) return {};
  try {
    return future.get();
  } catch (const std::future_error&) {
    return {};  // the main loop ended before the user answered
  }
}

}  // namespace shell
