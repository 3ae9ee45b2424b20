// Round trip of `greet` from the page to the native side and back.
//
//   bridge_bench           the real shell: cairn::gtk::build() with the host's
//                          plugins, command handler and context (only the page
//                          differs), every call through the command road
//   bridge_bench --raw     the same page script and transport (bridge.js, a
//                          script message with reply) answered at once by a
//                          bare handler: no decoding, no command road
//
// Every "greet" is stamped natively as it arrives; with the page awaiting each
// call, the gap between two stamps is one whole round trip. Prints median and
// p99 of 2,000 sequential calls and the rate with 100 calls in flight.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cairn/core/app.hpp"
#include "cairn/gtk/bridge.hpp"
#include "bench/bench_shell.hpp"
#include "cairn/gtk/shell.hpp"
#include "context/build_context.hpp"
#include "src/command_handler.hpp"
#include "src/plugins.hpp"

namespace cairn::embedded {
extern const char* const bench_bridge_page_html;
}

namespace {

using Clock = std::chrono::steady_clock;

const char* g_mode = "shell";
std::vector<Clock::time_point> g_stamps;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const std::string& phase) {
  if (phase == "in_flight") {  // the sequential phase just ended
    std::vector<double> trips;
    for (std::size_t i = 1; i < g_stamps.size(); ++i) trips.push_back(ms(g_stamps[i] - g_stamps[i - 1]));
    std::sort(trips.begin(), trips.end());
    if (!trips.empty()) {
      std::printf("%s sequential: %zu calls, median %.3f ms, p99 %.3f ms\n", g_mode, g_stamps.size(),
                  trips[trips.size() / 2], trips[std::min(trips.size() - 1, trips.size() * 99 / 100)]);
    }
  } else if (phase == "end" && g_stamps.size() > 1) {
    const double seconds = ms(g_stamps.back() - g_stamps.front()) / 1000.0;
    std::printf("%s in flight (100): %zu calls, %.0f calls/s\n", g_mode, g_stamps.size(),
                double(g_stamps.size() - 1) / seconds);
  }
  std::fflush(stdout);
  g_stamps.clear();
  if (phase == "end" || phase == "failed") std::exit(phase == "end" ? 0 : 1);
}

// --- the real shell ---------------------------------------------------------

[[noreturn]] void run_shell() {
  bench::run_page(cairn::embedded::bench_bridge_page_html, [](cairn::Invocation& call) {
    if (call.command == "greet") {
      g_stamps.push_back(Clock::now());
      return halvorn::command_handler(call);
    }
    if (call.command != "bench_mark") return false;
    const auto& args = std::get<cairn::json>(call.payload);
    if (args.contains("error")) std::fprintf(stderr, "page failed: %s\n", args["error"].dump().c_str());
    call.respond(cairn::Reply::ok(nullptr));
    report(args.value("phase", ""));
    return true;
  });
}

// --- the bare transport -----------------------------------------------------

constexpr std::string_view kGreetCall = R"({"cmd":"greet",)";

gboolean on_raw_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string_view text(data, size);
  // The key and sender lines that bridge_world.js puts first.
  for (int line = 0; line < 2 && text.find('\n') != std::string_view::npos; ++line) text.remove_prefix(text.find('\n') + 1);
  std::string answer = R"(J"Hello, bench! You've been greeted from C++!")";
  std::string phase;
  if (text.starts_with(kGreetCall)) {
    g_stamps.push_back(Clock::now());
  } else {
    auto call = cairn::gtk::decode_call(std::string_view(data, size));
    if (auto* page = std::get_if<cairn::gtk::PageCall>(&call)) {
      phase = std::get<cairn::json>(page->payload).value("phase", "");
    }
    answer = "Jnull";
  }
  g_bytes_unref(bytes);
  GBytes* out = g_bytes_new(answer.data(), answer.size());
  JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), out);
  g_bytes_unref(out);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  if (!phase.empty()) report(phase);
  return TRUE;
}

int run_raw() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string world(cairn::gtk::kWorldName);
  for (const auto& [source, world_name] :
       {std::pair{cairn::gtk::bridge_world_script("bench-key"), world.c_str()},
        std::pair{cairn::gtk::bridge_script("main", "main"), static_cast<const char*>(nullptr)}}) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* user_script =
        world_name ? webkit_user_script_new_for_world(source.c_str(), frames, time, world_name, nullptr, nullptr)
                   : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string signal = "script-message-with-reply-received::" + std::string(cairn::gtk::kHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_raw_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(cairn::gtk::kHandlerName).c_str(), world.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), cairn::embedded::bench_bridge_page_html,
                            "cairn://localhost/index.html");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--raw") == 0) {
    g_mode = "raw";
    return run_raw();
  }
  run_shell();
}
