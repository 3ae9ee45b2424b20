/*
 * Shows GTK file choosers and message boxes for commands that may run on any thread and wait for
 * the user's answer. Each public method hands a show function to ask. ask runs it on the UI
 * thread, through the host's dispatch from a worker or in a nested main loop on the UI thread
 * itself, and blocks until the dialog's callback delivers a value. The dialogs themselves return
 * at once: the answer arrives from a response handler, and the heap state the handlers need is
 * freed there or by a closure notify.
 */
#include "cairn/gtk/dialogs.hpp"

#include <future>
#include <memory>

#include "cairn/core/gobject.hpp"
#include "cairn/core/once.hpp"

namespace cairn::gtk {
namespace {

// "*.png" that also matches "*.PNG": GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // "*" or an empty extension matches every file.
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // Letters become a two-case class and glob characters are bracketed to match literally, so
    // "png" gives "*.[pP][nN][gG]" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Without a start folder the chooser opens in "Recent", where a typed path is
// never accepted; so it always gets one, the home folder when none is given.
void set_start(GtkFileChooser* chooser, const std::optional<std::string>& default_path) {
  // Order of choice: an existing folder opens as is, an existing file is preselected, a missing
  // file opens its parent folder if that exists. Relative or unusable paths fall back to home.
  if (default_path && g_path_is_absolute(default_path->c_str())) {
    const char* path = default_path->c_str();
    if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path);
      return;
    }
    if (g_file_test(path, G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, path);
      return;
    }
    GChars parent(g_path_get_dirname(path));
    if (g_file_test(parent.get(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, parent.get());
      return;
    }
  }
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

// Heap state for one chooser: it holds the reference from gtk_file_chooser_native_new until the
// response handler drops it and delivers the answer.
struct PickState {
  GtkFileChooserNative* chooser;
  Once<std::optional<std::vector<std::string>>> done;
};

void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership of the state, so it is freed when this handler returns.
  std::unique_ptr<PickState> state(static_cast<PickState*>(data));
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
    g_slist_free_full(names, g_free);
    // Accepting with no files selected answers the same as cancelling: no value.
    if (!paths.empty()) picked = std::move(paths);
  }
  // The emission holds its own reference, so dropping ours here is safe.
  g_object_unref(state->chooser);
  // The answer goes out only after the chooser reference is released.
  state->done(std::move(picked));
}

// A message box whose answer is the button's response id.
void show_box(GtkWindow* parent, GtkMessageType type, const std::string& title,
              const std::string& text, const std::vector<std::pair<std::string, int>>& buttons,
              int default_response, std::function<void(int)> done) {
  // "%s": the page's text is never a format string.
  GtkWidget* box = gtk_message_dialog_new(parent,
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                                                      GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  for (const auto& [label, response] : buttons) gtk_dialog_add_button(GTK_DIALOG(box), label.c_str(), response);
  gtk_dialog_set_default_response(GTK_DIALOG(box), default_response);

  // One heap object serves both handlers; the destroy connection's notify deletes it once that
  // connection is released.
  auto* once = new Once<int>(std::move(done));
  g_signal_connect_data(
      box, "response",
      G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        (*static_cast<Once<int>*>(data))(response);
        // Destroying the box also fires the "destroy" handler below with GTK_RESPONSE_NONE.
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      once, nullptr, G_CONNECT_DEFAULT);
  // Closed with its parent, or answered: either way the caller is released.
  g_signal_connect_data(
      box, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { (*static_cast<Once<int>*>(data))(GTK_RESPONSE_NONE); }),
      once, +[](gpointer data, GClosure*) { delete static_cast<Once<int>*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show(box);
}

}  // namespace

void show_message_box(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& text,
                      std::function<void()> done) {
  // The button's response is dropped; the caller only learns that the box is gone.
  show_box(parent, type, title, text, {{"_OK", GTK_RESPONSE_OK}}, GTK_RESPONSE_OK, [done = std::move(done)](int) {
    if (done) done();
  });
}

Dialogs::Dialogs(Host& host, std::function<GtkWindow*()> parent, std::string product_name,
                 std::thread::id ui_thread)
    : host_(host), parent_(std::move(parent)), product_name_(std::move(product_name)), ui_thread_(ui_thread) {}

template <class T>
T Dialogs::ask(std::function<void(std::function<void(T)>)> show) {
  // The calling thread decides the route: the UI thread shows the dialog itself, any other thread
  // dispatches it and waits.
  if (std::this_thread::get_id() == ui_thread_) {
    // Dialog commands run as tasks; should one come on the UI thread all the
    // same, a local loop keeps it from waiting on itself.
    std::optional<T> answer;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    show([&answer, loop](T value) {
      answer = std::move(value);
      g_main_loop_quit(loop);
    });
    // If show answered before returning, the loop is never run; otherwise it runs until the
    // callback quits it.
    if (!answer) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return std::move(*answer);
  }
  // Shared so the callback's copy keeps the promise alive on the UI thread while this thread
  // blocks in future.get().
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  host_.dispatch([show = std::move(show), answer] { show([answer](T value) { answer->set_value(std::move(value)); }); });
  return future.get();
}

std::optional<std::vector<std::string>> Dialogs::pick(const OpenDialogOptions& options) {
  using Answer = std::optional<std::vector<std::string>>;
  return ask<Answer>([this, options](std::function<void(Answer)> done) {
    const bool folders = options.directory;
    // A given title wins; otherwise the folder or file default title is used.
    const std::string title = options.title ? *options.title : (folders ? kSelectFolderTitle : kOpenFileTitle);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent_(), folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        folders ? "_Select" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, options.multiple);
    gtk_file_chooser_set_local_only(files, TRUE);
    // Filters apply to file picks only; folder picks ignore them.
    if (!folders) {
      for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();  // floating; the chooser sinks it
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(f, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(files, f);
      }
    }
    set_start(files, options.default_path);
    // Freed by on_pick_response, which also releases the chooser.
    auto* state = new PickState{chooser, Once<Answer>(std::move(done))};
    g_signal_connect(chooser, "response", G_CALLBACK(on_pick_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void Dialogs::message(const std::string& title, const std::string& text, MessageKind kind,
                      const std::optional<std::string>& ok_label) {
  // Any kind other than Error or Warning shows as information.
  const GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  // Blocks until the box is dismissed; which response ended it is not used.
  ask<int>([=, this](std::function<void(int)> done) {
    show_box(parent_(), type, title.empty() ? product_name_ : title, text,
             {{ok_label ? *ok_label : std::string("_OK"), GTK_RESPONSE_OK}}, GTK_RESPONSE_OK, std::move(done));
  });
}

bool Dialogs::confirm(const std::string& title, const std::string& text) {
  const int response = ask<int>([=, this](std::function<void(int)> done) {
    show_box(parent_(), GTK_MESSAGE_QUESTION, title.empty() ? product_name_ : title, text,
             {{"_Cancel", GTK_RESPONSE_CANCEL}, {"_OK", GTK_RESPONSE_OK}}, GTK_RESPONSE_OK, std::move(done));
  });
  // Cancel, closing the box or its parent (GTK_RESPONSE_NONE) and any other response all count as
  // no.
  return response == GTK_RESPONSE_OK;
}

}  // namespace cairn::gtk
