// The video file chooser.
#include "voice/video_chooser.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "core/app.h"
#include "core/text.h"

namespace edits {
namespace {

using Answer = std::promise<Result<std::vector<std::string>>>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) chosen.emplace_back(static_cast<const char*>(n->data));
    g_slist_free_full(names, g_free);
  }
  (*answer)->set_value(std::move(chosen));
  g_object_unref(dialog);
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

Result<std::vector<std::string>> choose_video_file(shell::App& app) {
  if (app.headless()) return fail("no window to show the file chooser on");
  auto answer = std::make_shared<Answer>();
  auto future = answer->get_future();
  // The dialog answers through its signal, so the main loop keeps running
  // while the user looks for the files.
  bool posted = app.post_main([answer] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Choose videos", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Choose", "_Cancel");
    if (!dialog) {
      answer->set_value(fail("the file chooser could not be made"));
      return;
    }
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Videos");
    for (std::string_view type : kVideoTypes) gtk_file_filter_add_pattern(filter, any_case_glob(type).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // the chooser takes the filter
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<Answer>(answer));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!posted) return fail("the main loop no longer takes tasks");
  return future.get();
}

}  // namespace edits
