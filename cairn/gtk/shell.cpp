/*
 * Runs the GTK and WebKitGTK side of the shell. build() initialises GTK, claims the single
 * instance and constructs GtkShell, whose constructor opens each configured window with its web
 * view, injected bridge scripts and a custom-scheme handler that serves the asset table. Page
 * calls arrive through on_script_message into handle_message, which checks that the page is the
 * shell's own, hands a CommandCall to App and answers through a shared PendingReply that delivers
 * on the UI thread via dispatch. Window and view signals carry a ShellWindow pointer back to the
 * shell, which tracks each window's committed address, reloads a page whose process ended and
 * quits the loop once the last window is destroyed. run() drives the main loop, emitting Ready,
 * ExitRequested and Exit, then ends the process.
 */
#include "cairn/gtk/shell.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cairn/core/assets.hpp"
#include "cairn/core/errors.hpp"
#include "cairn/core/once.hpp"
#include "cairn/gtk/backend.hpp"
#include "cairn/gtk/bridge.hpp"

namespace cairn::gtk {

namespace {

// A page that ends again this soon after it was brought back is not loaded
// once more.
constexpr gint64 kPageRestartWindow = 10 * G_USEC_PER_SEC;

// Prints to stderr only; callers use it where an exception must stop at a C callback boundary
// instead of propagating.
void report(const char* what, const std::exception& e) { std::fprintf(stderr, "cairn: %s: %s\n", what, e.what()); }

// Deleter so that ReplyPtr drops its reference to the WebKit reply when reset or destroyed.
struct ReplyRelease {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyRelease>;

// One page call waiting for its reply. The responder may run on any thread;
// the reply itself is always handed to WebKit on the UI thread.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  // Takes its own reference to the reply, and keeps the context alongside it, so both stay valid
  // after the signal handler returns, whichever thread later answers.
  PendingReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

  // Never answered (dropped at the key check): releasing the reply settles
  // the page's promise with undefined, which bridge.js turns into a rejection.
  ~PendingReply() {
    // A delivered reply has already been reset in deliver(), so only an unanswered one reaches the
    // code below.
    if (!reply_) return;
    // On the UI thread the member destructors can release the WebKit objects directly.
    if (shell_.on_ui_thread()) return;  // members release here
    // Off the UI thread, both objects are detached from their owners and handed to an idle task,
    // so their last release happens on the UI thread.
    auto* reply = reply_.release();
    auto* context = context_.release();
    shell_.dispatch([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // Must be called on an object owned by a shared_ptr, because the off-thread path takes
  // shared_from_this().
  void send(const Reply& reply) {
    if (!sent_.first()) return;
    // Encoding (base64 of a whole file, say) happens on the caller's thread.
    std::string text = encode_reply(reply);
    if (shell_.on_ui_thread()) {
      deliver(text);
      return;
    }
    // The captured shared pointer keeps this object alive until the idle task runs, even if every
    // responder has already dropped its copy.
    shell_.dispatch([self = shared_from_this(), text = std::move(text)] { self->deliver(text); });
  }

 private:
  // Runs only on the UI thread, either directly from send() or from the dispatched task.
  void deliver(const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    // The text becomes a JS string built in the page's own context, which bridge.js receives as
    // the call's result.
    GPtr<JSCValue> value = adopt(jsc_value_new_string_from_bytes(context_.get(), bytes));
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    // Clearing both members here is what makes the destructor's early return apply after a reply.
    reply_.reset();
    context_.reset();
  }

  GtkShell& shell_;
  ReplyPtr reply_;
  GPtr<JSCContext> context_;
  OnceFlag sent_;
};

// A message that is not a JS string yields a BadCall without calling decode_call; otherwise its
// text is copied out as UTF-8 bytes.
std::variant<PageCall, BadCall> decode_message(JSCValue* message) {
  if (!jsc_value_is_string(message)) return BadCall{"invalid bridge message: not a text"};
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // g_bytes_get_data can give null for empty bytes, so an empty view is passed in that case
  // instead of a null pointer.
  auto call = decode_call(std::string_view(data ? data : "", size));
  g_bytes_unref(bytes);
  return call;
}

// data is the ShellWindow registered in open_window, so the handler knows which window the call
// came from.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* from = static_cast<ShellWindow*>(data);
  from->shell->handle_message(*from, message, reply);
  // TRUE tells WebKit that the reply will be answered later; PendingReply keeps its own reference
  // for that.
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve(request);
}

// Reacts only once a load is committed, so address and local always describe the document the
// window now shows, not one still being requested.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<ShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  w->address = uri ? uri : "";
  // local feeds both the sender check in handle_message and the stop road's choice of which pages
  // to ask and wait for.
  w->local = is_own_address(w->address);
}

// Dropping a file on the window would otherwise replace the application with
// the file's contents; the shell never shows file pages.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Other decision types, such as responses and new windows, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && g_ascii_strncasecmp(uri, "file:", 5) == 0) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Connected only when the window config enables zoom hotkeys; returning FALSE lets every other key
// reach the page.
gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* key, gpointer) {
  if (!(key->state & GDK_CONTROL_MASK)) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  const double level = webkit_web_view_get_zoom_level(view);
  switch (key->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add:
      // Each step multiplies by 1.1 and is capped at 5.0: from 4.8, 5.28 becomes 5.0.
      webkit_web_view_set_zoom_level(view, std::min(level * 1.1, 5.0));
      return TRUE;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract:
      // Each step divides by 1.1 with a floor of 0.2: from 0.21, about 0.19 becomes 0.2.
      webkit_web_view_set_zoom_level(view, std::max(level / 1.1, 0.2));
      return TRUE;
    case GDK_KEY_0: case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// "Halvorn Calendar" -> "halvorn-calendar": the browser name a WebDriver
// client may ask for.
std::string automation_name(const std::string& product) {
  // Runs of non-alphanumeric characters, including any non-ASCII byte, collapse to a single dash,
  // and a dash is never added at the start.
  std::string name;
  for (char c : product) {
    if (g_ascii_isalnum(c)) {
      name += g_ascii_tolower(c);
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  // Trailing dashes have already been dropped: "  My App!!" gives "my-app", and a name with no
  // letters or digits gives "cairn".
  return name.empty() ? "cairn" : name;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // Prefers the window labelled "main"; view() falls back to the first window that still has a
  // view, and gives null when none does.
  return static_cast<GtkShell*>(data)->view("main");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const Identity& id = shell->app().context().identity;
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that are missing or unparsable stay 0: "2.1" gives 2.1.0, and "beta" gives 0.0.0.
  std::sscanf(id.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation_name(id.product_name).c_str());
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The shell is passed as data, so the session's requests for a view come back to this shell's
  // windows.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

// window.close() from the page, and a WebDriver's quit.
void on_view_close(WebKitWebView*, gpointer data) {
  // close_requested returns false while other windows are open, and then only this window is
  // destroyed here.
  auto* w = static_cast<ShellWindow*>(data);
  // The window pointer is checked because window_destroyed may already have cleared it.
  if (!w->shell->close_requested(*w) && w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
}

// The window manager's close (WM_DELETE_WINDOW): TRUE keeps the window until
// the stop road ends it.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // FALSE lets GTK destroy this window at once; TRUE comes back only for the last window, after a
  // stop has been requested.
  auto* w = static_cast<ShellWindow*>(data);
  return w->shell->close_requested(*w);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Forwards to page_ended, which decides between reloading, giving up and informing the stop
  // road.
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->page_ended(*w, reason);
}

// Fires for every destroyed window, whoever destroyed it, so the shell clears its pointers before
// anything else looks at them.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->window_destroyed(*w);
}

// The first page: a path in the asset table, or a full address as given.
std::string start_address(const std::string& url) {
  if (g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return url;
  std::string_view path = url;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kScheme) + "://" + std::string(kHost) + "/" + std::string(path);
}

GPtr<GdkPixbuf> make_icon(const Icon& icon) {
  // Four bytes per pixel of RGBA: a 32 by 32 icon needs 4096 bytes, and any other length yields no
  // icon.
  const std::size_t expected = std::size_t(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return nullptr;
  // The pixels are constants of the executable: no copy.
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  // Has an alpha channel with 8 bits per sample, and each row is width times 4 bytes, with no
  // padding.
  GPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                           static_cast<int>(icon.width) * 4));
  // Only this function's reference is dropped here; the returned pixbuf still reads from the same
  // pixels.
  g_bytes_unref(pixels);
  return pixbuf;
}

void finish(WebKitURISchemeRequest* request, guint status, const std::string& mime, Bytes body) {
  // The size is taken before the move, because body is empty afterwards.
  const auto size = static_cast<gint64>(body.size());
  // The body moves to the heap and the GBytes frees it in its free function, so the data outlives
  // this call for as long as the stream reads it.
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  GPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  // The length given here is the body's full size, so the response is not streamed with an unknown
  // length.
  GPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  // fetch() sees the type only through the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  // Completes the request; every path through serve() finishes the request exactly once, either
  // here or with an error.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// ui_thread_ is recorded first because on_ui_thread() and Dialogs depend on it from the start.
GtkShell::GtkShell(Builder&& builder, Context context, std::unique_ptr<Instance> instance)
    : ui_thread_(std::this_thread::get_id()), instance_(std::move(instance)), stop_limit_(kStopLimit),
      stop_asks_(adopt(g_cancellable_new())) {
  // Comes before any web context exists, so its exit handler runs after theirs, as stop.cpp
  // requires.
  watch_stop_signals();
  const std::string product = context.identity.product_name;
  dialogs_ = std::make_unique<Dialogs>(*this, [this] { return dialog_parent(); }, product, ui_thread_);
  // Set before open_window, because both web_context and the views' controlled flag read it.
  automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  app_ = std::make_unique<App>(std::move(builder), std::move(context), *this);
  // The plugin scripts are fetched once here and reused for every window opened later.
  scripts_ = app_->plugin_scripts();

  // An icon of the wrong size gives null, and then neither the default icon nor any window icon is
  // set.
  icon_ = make_icon(app_->context().default_window_icon);
  if (icon_) gtk_window_set_default_icon(icon_.get());
  for (const WindowConfig& config : app_->context().windows) {
    // Only windows marked create are opened at start; the others are left for later.
    if (config.create) open_window(config);
  }
  if (instance_) {
    // A second start of the program raises the main window, or else the first open window, if any.
    instance_->on_activate([this] {
      if (GtkWindow* window = dialog_parent()) gtk_window_present(window);
    });
  }
}

GtkShell::~GtkShell() {
  // Cleared first, so the window destructions below cannot emit ExitRequested through
  // window_destroyed.
  on_event_ = nullptr;
  for (guint source : signal_sources_) g_source_remove(source);
  // Cancelling makes any late JavaScript completion in ask_pages_to_finish return without touching
  // this shell.
  g_cancellable_cancel(stop_asks_.get());
  // The settle timeout would otherwise fire on a destroyed object.
  if (settle_) g_source_remove(settle_);
  stop_.reset();
  for (auto& w : windows_) {
    // Each destruction runs window_destroyed; the last one calls quit(0) while loop_ still exists.
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  // Must come after the windows are gone and before the drain below.
  app_.reset();  // waits for running tasks
  // Replies those tasks queued still refer to this object.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  // loop_ is only created in run_loop, so a shell that never ran has nothing to release.
  if (loop_) g_main_loop_unref(loop_);
}

// Creates at most one context of each kind, lazily, and caches it in its slot; incognito windows
// share the ephemeral one.
WebKitWebContext* GtkShell::web_context(bool ephemeral) {
  GPtr<WebKitWebContext>& slot = ephemeral ? ephemeral_context_ : context_;
  if (slot) return slot.get();
  GPtr<WebKitWebsiteDataManager> data;
  if (ephemeral) {
    data = adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    // The page's localStorage lives here and survives restarts.
    const std::string profile = app_->paths().webview_profile();
    const std::string cache = app_->paths().app_cache();
    data = adopt(webkit_website_data_manager_new("base-data-directory", profile.c_str(), "base-cache-directory",
                                                 cache.c_str(), nullptr));
  }
  slot = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  // Both kinds of context serve the shell's own scheme through serve(), with this shell as the
  // callback data.
  webkit_web_context_register_uri_scheme(slot.get(), std::string(kScheme).c_str(), on_scheme_request, this, nullptr);
  // Automation is allowed only on the persistent context, which matches the controlled flag set in
  // open_window.
  if (automation_ && !ephemeral) {
    // Only a WebDriver that started this process sets this variable.
    webkit_web_context_set_automation_allowed(slot.get(), TRUE);
    g_signal_connect(slot.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return slot.get();
}

void GtkShell::open_window(const WindowConfig& config) {
  // windows_ owns the ShellWindow, and w is the raw pointer given to every signal below, so the
  // entry must stay in windows_ while its widgets can emit.
  auto owned = std::make_unique<ShellWindow>();
  ShellWindow* w = owned.get();
  windows_.push_back(std::move(owned));
  w->shell = this;
  w->label = config.label;

  w->content = adopt(webkit_user_content_manager_new());
  // Every script goes only into the top frame of documents the shell served
  // itself: a remote page the window was sent to, or any frame inside a page,
  // gets no bridge, no key and no plugin script.
  const std::string own_pages = std::string(kScheme) + "://" + std::string(kHost) + "/*";
  // WebKit expects the allow list to end with a null pointer.
  const char* const allow[] = {own_pages.c_str(), nullptr};
  const std::string world(kWorldName);
  auto add_script = [&](const std::string& source, const char* world_name) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script = world_name
                                   ? webkit_user_script_new_for_world(source.c_str(), frames, time, world_name, allow, nullptr)
                                   : webkit_user_script_new(source.c_str(), frames, time, allow, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    webkit_user_script_unref(script);
  };
  // The invoke key reaches only the isolated world, never the page's main world.
  add_script(bridge_world_script(app_->invoke_key()), world.c_str());
  // The label is passed for both the window and the webview, since each window here holds exactly
  // one view.
  add_script(bridge_script(config.label, config.label), nullptr);
  for (const std::string& source : scripts_) {
    // Empty plugin sources are skipped rather than injected as empty scripts.
    if (!source.empty()) add_script(source, nullptr);
  }
  // The handler exists only in the shell's world, where only
  // bridge_world.js runs.
  const std::string signal = "script-message-with-reply-received::" + std::string(kHandlerName);
  // The handler name is the signal's detail, so this callback sees only that handler's messages.
  g_signal_connect(w->content.get(), signal.c_str(), G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(),
                                                                          std::string(kHandlerName).c_str(),
                                                                          world.c_str());

  // An incognito window is never controlled, since its context never allows automation.
  const bool controlled = automation_ && !config.incognito;
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(config.incognito),
                                         "user-content-manager", w->content.get(), "is-controlled-by-automation",
                                         static_cast<gboolean>(controlled), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  // No data is needed, because the handler reads the view from the widget it is given.
  if (config.zoom_hotkeys_enabled) g_signal_connect(w->view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = w->window;
  gtk_window_set_title(window, config.title.empty() ? app_->context().identity.product_name.c_str()
                                                    : config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  // Hints are set only when at least one limit is given, and only the masks for the limits given
  // are turned on.
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
      // A missing minimum becomes 0: with only min_width 400, the minimum is 400 by 0.
      hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
      hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      // A missing maximum becomes G_MAXSHORT, 32767: with only max_width 800, the limit is 800 by
      // 32767.
      hints.max_width = static_cast<int>(std::lround(config.max_width.value_or(G_MAXSHORT)));
      hints.max_height = static_cast<int>(std::lround(config.max_height.value_or(G_MAXSHORT)));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }
  if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (config.x && config.y) {
    gtk_window_move(window, static_cast<int>(std::lround(*config.x)), static_cast<int>(std::lround(*config.y)));
  }
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_accept_focus(window, config.focusable);
  if (icon_) gtk_window_set_icon(window, icon_.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), w);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), w);
  // The view is shown and focused even when the window stays hidden, so it has focus once the
  // window appears.
  gtk_widget_show(GTK_WIDGET(w->view));
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  if (config.visible) gtk_widget_show(GTK_WIDGET(window));

  // Kept in start because page_ended reloads this address, not the one the window last showed.
  w->start = start_address(config.url);
  webkit_web_view_load_uri(w->view, w->start.c_str());
}

void GtkShell::page_ended(ShellWindow& w, WebKitWebProcessTerminationReason reason) {
  // A null view means the window has already been destroyed.
  if (!w.view) return;
  // During a stop, or after one, the page is never reloaded; the stop road is told instead, so it
  // no longer waits on this page.
  if (stop_ && (stop_->under_way() || stop_->ended())) {
    // Nothing is left to finish there; the stop does not wait for it.
    stop_->page_gone();
    return;
  }
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                          : "it was ended on purpose";
  const gint64 now = g_get_monotonic_time();
  // reloaded_at is only set by a previous reload, so the first end always reloads. After a reload
  // at time t, a second end at t+4 s gives up, while one at t+12 s reloads again and moves the
  // window.
  if (w.reloaded_at && now - w.reloaded_at < kPageRestartWindow) {
    // Loading it again would most likely end the same way, and again.
    std::fprintf(stderr, "cairn: the page's process ended again (%s) soon after it was brought back; "
                         "not loading it once more\n", why);
    // The dead page's last frame would still look usable behind the box.
    gtk_widget_hide(GTK_WIDGET(w.view));
    const std::string& product = app_->context().identity.product_name;
    // The window is kept open, so the user decides when to close it.
    show_message_box(w.window, GTK_MESSAGE_ERROR, product,
                     product + "'s page stopped unexpectedly. Close this window and start " + product + " again.");
    return;
  }
  std::fprintf(stderr, "cairn: the page's process ended (%s); loading the page again\n", why);
  // Stamped before the load starts, so an end during the load itself counts against the restart
  // window.
  w.reloaded_at = now;
  // A fresh page starts from storage, as at launch.
  webkit_web_view_load_uri(w.view, w.start.c_str());
}

void GtkShell::window_destroyed(ShellWindow& gone) {
  // Both pointers are cleared so view(), window(), the stop road and page_ended skip this window
  // from now on.
  gone.window = nullptr;
  gone.view = nullptr;
  for (const auto& w : windows_) {
    // Any window still alive keeps the loop running.
    if (w->window) return;
  }
  // Reached once, by the last window to go, both on a normal close and from close_windows at the
  // end of a stop.
  emit(Event::ExitRequested);
  quit(0);
}

void GtkShell::handle_message(ShellWindow& from, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Created before any check, so every outcome below, including a malformed message, answers the
  // page's promise.
  auto pending = std::make_shared<PendingReply>(*this, reply, jsc_value_get_context(message));
  auto decoded = decode_message(message);
  if (auto* bad = std::get_if<BadCall>(&decoded)) {
    pending->send(Reply::fail(bad->message));
    return;
  }
  PageCall& page = std::get<PageCall>(decoded);
  // Judged by the document that sent it, and by what the window shows now:
  // a call from anything but the shell's own page has no effect.
  if (!from.local || !is_own_address(page.sender)) {
    std::fputs("cairn: refused a command call from a page the shell did not serve\n", stderr);
    pending->send(Reply::fail(errors::not_own_page()));
    return;
  }
  CommandCall call;
  call.command = std::move(page.command);
  call.payload = std::move(page.payload);
  call.invoke_key = std::move(page.key);
  call.window_label = from.label;
  call.webview_label = from.label;
  call.local_page = true;
  call.origin = std::move(page.sender);
  try {
    // The responder captures pending by value, so the reply survives for as long as App keeps the
    // responder, on any thread.
    app_->handle(std::move(call), [pending](Reply r) { pending->send(r); });
  } catch (const std::exception& e) {
    // A synchronous throw from App::handle becomes a failure reply instead of escaping into the
    // WebKit signal.
    pending->send(Reply::fail(e.what()));
  }
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Addresses outside the shell's own host fail with NOT_FOUND and no response body.
  if (!uri || !is_own_address(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such address: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the root "/".
  auto served = serve_asset(app_->context().assets, path ? path : "/");
  if (auto* error = std::get_if<AssetError>(&served)) {
    // A missing or refused asset still gets an HTTP-style 404, whose body is the error's message
    // as plain text.
    finish(request, 404, "text/plain; charset=utf-8", text_bytes(error->message));
    return;
  }
  auto& asset = std::get<ServedAsset>(served);
  finish(request, 200, asset.mime_type, std::move(asset.bytes));
}

// Safe to call from any thread; the task runs later on the thread that runs the default main
// context.
void GtkShell::dispatch(std::function<void()> fn) {
  // An idle source at default priority: runs soon, on the UI thread, and
  // never inside the caller (g_main_context_invoke would run it at once when
  // the caller is the UI thread).
  auto* boxed = new std::function<void()>(std::move(fn));
  // The destroy notify frees the boxed function, even if the source is removed before it runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Exceptions are reported here because they must not unwind through GLib's C dispatch.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          report("a dispatched task failed", e);
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Falls back to the first live view when no window has that label, so a lookup of "main" still
// finds a view.
WebKitWebView* GtkShell::view(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->view && w->label == label) return w->view;
  }
  for (const auto& w : windows_) {
    if (w->view) return w->view;
  }
  return nullptr;
}

// Unlike view(), there is no fallback: an unknown or destroyed label gives null.
GtkWindow* GtkShell::window(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->window && w->label == label) return w->window;
  }
  return nullptr;
}

// Used as the parent of dialogs and as the window raised on a second start; it is null once every
// window is gone.
GtkWindow* GtkShell::dialog_parent() const {
  if (GtkWindow* main = window("main")) return main;
  for (const auto& w : windows_) {
    if (w->window) return w->window;
  }
  return nullptr;
}

void GtkShell::emit(Event event) {
  // Without a callback, as during construction and teardown, events are dropped.
  if (!on_event_) return;
  try {
    on_event_(event);
  } catch (const std::exception& e) {
    report("the event callback failed", e);
  }
}

// Only the first run creates the loop; a second run reuses it.
int GtkShell::run_loop(EventCallback on_event) {
  on_event_ = std::move(on_event);
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  // Dispatched rather than emitted at once, so Ready fires from inside the running loop.
  dispatch([this] { emit(Event::Ready); });
  // A quit requested before this point, such as every window closing during startup, skips the
  // loop entirely.
  if (!quit_requested_) g_main_loop_run(loop_);
  // Reset so that a later run_loop runs the loop again.
  quit_requested_ = false;
  emit(Event::Exit);
  return exit_code_;
}

void GtkShell::quit(int exit_code) {
  // Works before run_loop as well: the flag alone keeps the loop from starting.
  exit_code_ = exit_code;
  quit_requested_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkShell::run(EventCallback on_event) {
  const int code = run_loop(std::move(on_event));
  // Workers may still hold a dialog or a program; the process ends anyway.
  std::fflush(nullptr);
  // A stop caused by a signal is re-raised after the atexit handlers run, so the process ends as
  // that signal would have ended it.
  end_by_stop_signal_at_exit();
  std::exit(code);
}

BuildResult build(Builder&& builder, Context context) {
  // An already set program name is kept; only an unset one is filled with the identifier.
  if (!g_get_prgname()) g_set_prgname(context.identity.identifier.c_str());
  g_set_application_name(context.identity.product_name.c_str());
  avoid_a_silent_session_bus();  // GTK's accessibility bridge would wait on it first
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    if (!display) display = g_getenv("DISPLAY");
    // With DISPLAY=":0", this gives "cannot open display: :0", which ShellError::debug() prints as
    // "Runtime(cannot open display: :0)".
    std::string details = "cannot open display";
    if (display && *display) details += std::string(": ") + display;
    return ShellError{"Runtime", details};
  }
  // Before the web view's profile or anything of the plugins is touched.
  auto claimed = claim_instance(context.identity.identifier, context.identity.product_name);
  // A second start returns here, before GtkShell exists, so it opens no window and touches no
  // profile.
  if (auto* other = std::get_if<AlreadyRunning>(&claimed)) return *other;
  auto instance = std::get<std::unique_ptr<Instance>>(std::move(claimed));
  try {
    return std::unique_ptr<Shell>(
        std::make_unique<GtkShell>(std::move(builder), std::move(context), std::move(instance)));
  } catch (const std::exception& e) {
    // Any exception thrown while building the shell, including plugin setup inside App, is
    // returned as a Setup error instead of propagating.
    return ShellError{"Setup", e.what()};
  }
}

}  // namespace cairn::gtk
