// The shell's built-in modules. Only "app" and "path" do real work here; the
// window, menu, tray and the like belong to a desktop toolkit this core knows
// nothing of, so their granted commands answer that they are not available.
#include "cairn/plugins/builtins.hpp"

#include <initializer_list>

#include "cairn/core/app.hpp"
#include "cairn/core/errors.hpp"
#include "cairn/plugins/path.hpp"

namespace cairn {

namespace {

// The version reported by the app module's cairn_version command.
constexpr const char* kCairnVersion = "0.1.0";

// Builds "major.minor.patch", adding "-pre" and "+build" only when they are non-empty; for example
// 1.2.3 with pre "rc.1" and build "7" gives "1.2.3-rc.1+7".
std::string semver_text(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

// Registers every listed command so that a call reaches a handler that fails with
// errors::unsupported for that command's name. Subclasses add working commands next to the refused
// ones.
class UnavailableModule : public Plugin {
 public:
  UnavailableModule(std::string name, std::initializer_list<const char*> commands) : Plugin(std::move(name)) {
    for (const char* command : commands) refuse(command);
  }

  void refuse(const std::string& command) {
    // AtOnce, because a refusal needs no task to produce its answer.
    add(command, Mode::AtOnce, [](CommandContext& ctx) { return Reply::fail(errors::unsupported(ctx.command)); });
  }
};

// The app module refuses the listener commands and answers the rest from the App's context at call
// time.
std::unique_ptr<Plugin> make_app_module() {
  struct AppModule : UnavailableModule {
    AppModule() : UnavailableModule("app", {"register_listener", "remove_listener"}) {
      add("name", Mode::AtOnce, [](CommandContext& ctx) { return Reply::ok(ctx.app->context().package.name); });
      add("version", Mode::AtOnce,
          [](CommandContext& ctx) { return Reply::ok(semver_text(ctx.app->context().package.version)); });
      add("identifier", Mode::AtOnce,
          [](CommandContext& ctx) { return Reply::ok(ctx.app->context().identity.identifier); });
      // A constant, independent of the packaged app's own version.
      add("cairn_version", Mode::AtOnce, [](CommandContext&) { return Reply::ok(kCairnVersion); });
      add("bundle_type", Mode::AtOnce, [](CommandContext&) { return Reply::ok(bundle_type()); });
    }
  };
  return std::make_unique<AppModule>();
}

}  // namespace

// Each call builds new module objects, with app and path first and the modules that refuse every
// command after them.
std::vector<std::unique_ptr<Plugin>> plugins::builtin_modules() {
  std::vector<std::unique_ptr<Plugin>> modules;
  modules.push_back(make_app_module());
  modules.push_back(plugins::make_path_module());
  // The list type is spelled out because a braced list cannot be forwarded through make_unique's
  // deduced arguments.
  modules.push_back(std::make_unique<UnavailableModule>("event", std::initializer_list<const char*>{
      "emit", "emit_to", "listen", "unlisten"}));
  modules.push_back(std::make_unique<UnavailableModule>("image", std::initializer_list<const char*>{
      "from_bytes", "from_path", "new", "rgba", "size"}));
  modules.push_back(std::make_unique<UnavailableModule>("menu", std::initializer_list<const char*>{
      "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text"}));
  // Registers a single refused command, close.
  modules.push_back(std::make_unique<UnavailableModule>("resources", std::initializer_list<const char*>{"close"}));
  modules.push_back(std::make_unique<UnavailableModule>("tray", std::initializer_list<const char*>{
      "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
  modules.push_back(std::make_unique<UnavailableModule>("webview", std::initializer_list<const char*>{
      "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}));
  modules.push_back(std::make_unique<UnavailableModule>("window", std::initializer_list<const char*>{
      "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
      "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "theme", "title"}));
  return modules;
}

}  // namespace cairn
