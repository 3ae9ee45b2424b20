// Build step: turns the application's configuration and its resolved
// capability (JSON in context/) into a header of C++ constants, so that the
// program reads no file to learn who it is or what the page may call.
//
//   gen_context <halvorn.conf.json> <capability.json> <out.hpp>
//
// The three texts that are parsed while the context is built (version,
// development-server address, window pattern) become macros the build may
// override, which is how the deliberately broken test variant is made.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated_source.hpp"

namespace {

using halvorn::tools::cpp_literal;

using json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    fail(path + ": " + e.what());
  }
}

const json& member(const json& object, const char* key, const std::string& where) {
  if (!object.is_object() || !object.contains(key)) fail(where + ": missing \"" + key + "\"");
  return object.at(key);
}

std::string text(const json& object, const char* key, const std::string& where) {
  const json& value = member(object, key, where);
  if (!value.is_string()) fail(where + ": \"" + key + "\" must be a text");
  return value.get<std::string>();
}

std::string optional_text(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key) || object.at(key).is_null()) return "std::nullopt";
  if (!object.at(key).is_string()) fail(where + ": \"" + key + "\" must be a text or null");
  return "std::string_view(" + cpp_literal(object.at(key).get<std::string>()) + ")";
}

// "inline constexpr std::array<TYPE, N> NAME{{ ITEMS }};"
std::string array_of(const std::string& type, const std::string& name, const std::vector<std::string>& items) {
  std::string out = "inline constexpr std::array<" + type + ", " + std::to_string(items.size()) + "> " + name + "{{\n";
  for (const auto& item : items) out += "    " + item + ",\n";
  return out + "}};\n";
}

std::string text_array(const std::string& name, const std::vector<std::string>& items) {
  std::vector<std::string> literals;
  for (const auto& item : items) literals.push_back(cpp_literal(item));
  return array_of("std::string_view", name, literals);
}

std::vector<std::string> texts(const json& value, const std::string& where) {
  if (!value.is_array()) fail(where + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) fail(where + " must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// One window's settings: only the keys the configuration gives are assigned;
// every other option keeps the shell's default for an absent key.
struct WindowKey {
  const char* key;
  const char* member;
  enum Kind { Text, Flag, Number, OptionalNumber } kind;
};

constexpr WindowKey kWindowKeys[] = {
    {"label", "label", WindowKey::Text},
    {"title", "title", WindowKey::Text},
    {"url", "url", WindowKey::Text},
    {"create", "create", WindowKey::Flag},
    {"width", "width", WindowKey::Number},
    {"height", "height", WindowKey::Number},
    {"x", "x", WindowKey::OptionalNumber},
    {"y", "y", WindowKey::OptionalNumber},
    {"center", "center", WindowKey::Flag},
    {"minWidth", "min_width", WindowKey::OptionalNumber},
    {"minHeight", "min_height", WindowKey::OptionalNumber},
    {"maxWidth", "max_width", WindowKey::OptionalNumber},
    {"maxHeight", "max_height", WindowKey::OptionalNumber},
    {"resizable", "resizable", WindowKey::Flag},
    {"maximizable", "maximizable", WindowKey::Flag},
    {"minimizable", "minimizable", WindowKey::Flag},
    {"closable", "closable", WindowKey::Flag},
    {"fullscreen", "fullscreen", WindowKey::Flag},
    {"maximized", "maximized", WindowKey::Flag},
    {"visible", "visible", WindowKey::Flag},
    {"focus", "focus", WindowKey::Flag},
    {"focusable", "focusable", WindowKey::Flag},
    {"decorations", "decorations", WindowKey::Flag},
    {"transparent", "transparent", WindowKey::Flag},
    {"shadow", "shadow", WindowKey::Flag},
    {"alwaysOnTop", "always_on_top", WindowKey::Flag},
    {"alwaysOnBottom", "always_on_bottom", WindowKey::Flag},
    {"skipTaskbar", "skip_taskbar", WindowKey::Flag},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", WindowKey::Flag},
    {"contentProtected", "content_protected", WindowKey::Flag},
    {"dragDropEnabled", "drag_drop_enabled", WindowKey::Flag},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", WindowKey::Flag},
    {"incognito", "incognito", WindowKey::Flag},
    {"useHttpsScheme", "use_https_scheme", WindowKey::Flag},
    {"javascriptDisabled", "javascript_disabled", WindowKey::Flag},
};

std::string number_literal(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  std::string s = out.str();
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string window_assignments(const json& window, std::size_t index) {
  const std::string where = "app.windows[" + std::to_string(index) + "]";
  if (!window.is_object()) fail(where + " must be an object");
  std::string out;
  for (const auto& [key, value] : window.items()) {
    const WindowKey* known = nullptr;
    for (const auto& k : kWindowKeys)
      if (key == k.key) known = &k;
    if (!known) fail(where + ": unknown window option \"" + key + "\"");
    const std::string target = "  windows[" + std::to_string(index) + "]." + known->member + " = ";
    switch (known->kind) {
      case WindowKey::Text:
        if (!value.is_string()) fail(where + "." + key + " must be a text");
        out += target + cpp_literal(value.get<std::string>()) + ";\n";
        break;
      case WindowKey::Flag:
        if (!value.is_boolean()) fail(where + "." + key + " must be true or false");
        out += target + (value.get<bool>() ? "true" : "false") + ";\n";
        break;
      case WindowKey::OptionalNumber:
        if (value.is_null()) break;
        [[fallthrough]];
      case WindowKey::Number:
        if (!value.is_number()) fail(where + "." + key + " must be a number");
        out += target + number_literal(value.get<double>()) + ";\n";
        break;
    }
  }
  return out;
}

std::string scope_entry(const json& entry, const std::string& where) {
  if (!entry.is_object()) fail(where + " must be an object");
  if (entry.contains("path") && entry.size() == 1)
    return "{EntryKind::Path, " + cpp_literal(text(entry, "path", where)) + "}";
  if (entry.contains("url") && entry.size() == 1)
    return "{EntryKind::Url, " + cpp_literal(text(entry, "url", where)) + "}";
  if (entry.contains("cmd") || entry.contains("name")) {
    const json& args = member(entry, "args", where);
    const json& sidecar = member(entry, "sidecar", where);
    if (!args.is_boolean()) fail(where + ": \"args\" must be true or false");
    if (!sidecar.is_boolean()) fail(where + ": \"sidecar\" must be true or false");
    if (entry.size() != 4) fail(where + ": a program entry holds args, cmd, name and sidecar");
    return "{EntryKind::Program, " + cpp_literal(text(entry, "cmd", where)) + ", " +
           cpp_literal(text(entry, "name", where)) + ", " + (args.get<bool>() ? "true" : "false") + ", " +
           (sidecar.get<bool>() ? "true" : "false") + "}";
  }
  fail(where + ": a scope entry is {path}, {url} or {args, cmd, name, sidecar}");
}

// Emits the allow and deny arrays of one scope; returns the ScopeData initialiser.
std::string scope(std::string& out, const json& value, const std::string& tag, const std::string& where) {
  std::string init = "ScopeData{";
  for (const char* side : {"allow", "deny"}) {
    std::vector<std::string> entries;
    if (value.contains(side)) {
      const json& list = value.at(side);
      if (!list.is_array()) fail(where + "." + side + " must be a list");
      for (std::size_t i = 0; i < list.size(); ++i)
        entries.push_back(scope_entry(list[i], where + "." + side + "[" + std::to_string(i) + "]"));
    }
    const std::string name = "k" + tag + "_" + side;
    out += array_of("ScopeEntryData", name, entries);
    init += (init.back() == '{' ? "" : ", ") + name;
  }
  return init + "}";
}

// The grants of each command, one row per grant, in the file's order. Every
// scope id a grant names must exist: a grant that pointed nowhere would
// leave its command without the limits it was meant to carry.
std::string grant_rows(const std::string& name, const json& commands, const std::string& where,
                       const json& command_scopes) {
  if (!commands.is_object()) fail(where + " must map command strings to grant lists");
  std::vector<std::string> rows;
  for (const auto& [command, grants] : commands.items()) {
    const std::string at = where + "[\"" + command + "\"]";
    if (!grants.is_array() || grants.empty()) fail(at + " must be a non-empty list of grants");
    for (const auto& grant : grants) {
      if (!grant.is_object()) fail(at + ": a grant is an object");
      std::string scope_id = "std::nullopt";
      for (const auto& [key, value] : grant.items()) {
        if (key != "scope") fail(at + ": unknown grant field \"" + key + "\"");
        if (!value.is_number_unsigned()) fail(at + ": a scope id is an unsigned number");
        const std::string id = std::to_string(value.get<std::uint64_t>());
        if (!command_scopes.contains(id)) fail(at + ": no command scope " + id);
        scope_id = "std::uint64_t{" + id + "u}";
      }
      rows.push_back("{" + cpp_literal(command) + ", " + scope_id + "}");
    }
  }
  return array_of("GrantRow", name, rows);
}

std::string generate(const json& conf, const json& cap) {
  std::string out =
      "#pragma once\n"
      "// Generated by context/tools/gen_context from the configuration and the\n"
      "// capability in context/. Do not edit.\n"
      "#include <array>\n#include <cstdint>\n#include <optional>\n#include <span>\n#include <string_view>\n"
      "#include <vector>\n\n#include \"cairn/core/context.hpp\"\n\n";

  const json& build = member(conf, "build", "configuration");
  const json& caps_windows = member(cap, "windows", "capability");
  const auto window_patterns = texts(caps_windows, "capability.windows");
  // The context carries one window pattern; grants all name it.
  if (window_patterns.size() != 1) fail("capability.windows must name exactly one window pattern");

  out += "// Parsed while the context is built; overridable for the broken test variant.\n";
  out += "#ifndef HALVORN_CONTEXT_VERSION\n#define HALVORN_CONTEXT_VERSION " +
         cpp_literal(text(conf, "version", "configuration")) + "\n#endif\n";
  out += "#ifndef HALVORN_CONTEXT_DEV_URL\n#define HALVORN_CONTEXT_DEV_URL " +
         cpp_literal(text(build, "devUrl", "build")) + "\n#endif\n";
  out += "#ifndef HALVORN_CONTEXT_WINDOW_PATTERN\n#define HALVORN_CONTEXT_WINDOW_PATTERN " +
         cpp_literal(window_patterns[0]) + "\n#endif\n\n";

  out += "namespace halvorn::generated {\n\n";

  const json& package = member(conf, "package", "configuration");
  out += "inline constexpr std::string_view kProductName = " + cpp_literal(text(conf, "productName", "configuration")) + ";\n";
  out += "inline constexpr std::string_view kVersion = HALVORN_CONTEXT_VERSION;\n";
  out += "inline constexpr std::string_view kIdentifier = " + cpp_literal(text(conf, "identifier", "configuration")) + ";\n";
  out += "inline constexpr std::string_view kPackageName = " + cpp_literal(text(package, "name", "package")) + ";\n";
  out += "inline constexpr std::string_view kAuthors = " + cpp_literal(text(package, "authors", "package")) + ";\n";
  out += "inline constexpr std::string_view kDescription = " + cpp_literal(text(package, "description", "package")) + ";\n\n";

  out += "inline constexpr std::string_view kFrontendDist = " + cpp_literal(text(build, "frontendDist", "build")) + ";\n";
  out += "inline constexpr std::string_view kDevUrl = HALVORN_CONTEXT_DEV_URL;\n";
  const json& bundle = member(conf, "bundle", "configuration");
  out += text_array("kBundleIcons", texts(member(bundle, "icon", "bundle"), "bundle.icon")) + "\n";

  const json& app = member(conf, "app", "configuration");
  const json& security = member(app, "security", "app");
  out += "inline constexpr std::optional<std::string_view> kCsp = " + optional_text(security, "csp", "security") + ";\n";
  out += "inline constexpr std::optional<std::string_view> kDevCsp = " + optional_text(security, "devCsp", "security") + ";\n\n";

  const json& windows = member(app, "windows", "app");
  if (!windows.is_array()) fail("app.windows must be a list");
  out += "inline std::vector<cairn::WindowConfig> window_configs() {\n";
  out += "  std::vector<cairn::WindowConfig> windows(" + std::to_string(windows.size()) + ");\n";
  for (std::size_t i = 0; i < windows.size(); ++i) out += window_assignments(windows[i], i);
  out += "  return windows;\n}\n\n";

  // The capability.
  const bool local = cap.value("local", false);
  const std::string remote = cap.contains("remote") ? text(cap, "remote", "capability") : "";
  if (local == !remote.empty()) fail("capability: give either \"local\": true or a \"remote\" pattern");
  out += "inline constexpr bool kGrantLocal = " + std::string(local ? "true" : "false") + ";\n";
  out += "inline constexpr std::string_view kGrantRemotePattern = " + cpp_literal(remote) + ";\n";
  out += "inline constexpr std::string_view kWindowPattern = HALVORN_CONTEXT_WINDOW_PATTERN;\n";
  out += text_array("kWebviewPatterns", texts(cap.value("webviews", json::array()), "capability.webviews")) + "\n";

  const json command_scope_data = cap.value("commandScopes", json::object());
  const json global_scope_data = cap.value("globalScopes", json::object());
  out += "enum class EntryKind { Path, Url, Program };\n";
  out += "struct ScopeEntryData {\n  EntryKind kind;\n  std::string_view text;  // path, url or cmd\n"
         "  std::string_view name = {};\n  bool args = false;\n  bool sidecar = false;\n};\n";
  out += "struct ScopeData {\n  std::span<const ScopeEntryData> allow, deny;\n};\n\n";

  std::vector<std::string> command_scopes, global_scopes;
  for (const auto& [id, value] : command_scope_data.items()) {
    // Digits without a leading zero, so that the key reads as the number.
    if (id.empty() || id.size() > 20 || id.find_first_not_of("0123456789") != std::string::npos ||
        (id.size() > 1 && id[0] == '0') || (id.size() == 20 && id > "18446744073709551615"))
      fail("commandScopes: \"" + id + "\" is not a scope id");
    command_scopes.push_back("{" + id + "u, " + scope(out, value, "CommandScope" + id, "commandScopes." + id) + "}");
  }
  for (const auto& [module, value] : global_scope_data.items()) {
    const std::string tag = "GlobalScope" + std::to_string(global_scopes.size());
    global_scopes.push_back("{" + cpp_literal(module) + ", " + scope(out, value, tag, "globalScopes." + module) + "}");
  }

  out += "\nstruct CommandScopeRow {\n  std::uint64_t id;\n  ScopeData scope;\n};\n";
  out += array_of("CommandScopeRow", "kCommandScopes", command_scopes);
  out += "struct GlobalScopeRow {\n  std::string_view module;\n  ScopeData scope;\n};\n";
  out += array_of("GlobalScopeRow", "kGlobalScopes", global_scopes) + "\n";

  out += "struct GrantRow {\n  std::string_view command;\n  std::optional<std::uint64_t> scope_id;\n};\n";
  out += grant_rows("kAllowed", member(cap, "allow", "capability"), "allow", command_scope_data);
  out += grant_rows("kDenied", cap.value("deny", json::object()), "deny", command_scope_data);
  out += "\n}  // namespace halvorn::generated\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  return halvorn::tools::run_generator(argc, argv, 3, "gen_context <configuration.json> <capability.json> <out.hpp>",
                                       [](char** args) { return generate(read_json(args[0]), read_json(args[1])); });
}
