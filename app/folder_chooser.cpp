#include "app/folder_chooser.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "core/app.h"

namespace shell {
namespace {

using Answer = std::promise<Result<std::string>>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  (*answer)->set_value(std::move(chosen));
  g_object_unref(dialog);
}

}  // namespace

Result<std::string> choose_folder(App& app, const std::string& title) {
  if (app.headless()) return fail("no window to show the folder chooser on");
  auto answer = std::make_shared<Answer>();
  auto future = answer->get_future();
  // The dialog answers through its signal, so the main loop keeps running
  // (and painting) while the user looks for the folder.
  bool posted = app.post_main([answer, title] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    if (!dialog) {
      answer->set_value(fail("the folder chooser could not be made"));
      return;
    }
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<Answer>(answer));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!posted) return fail("the main loop no longer takes tasks");
  return future.get();
}

}  // namespace shell
