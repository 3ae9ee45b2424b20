/*
 * Registers the opener commands (open_path, open_url and reveal_item_in_dir) as tasks that check
 * each request against the command's scopes plus the global scope before any backend call. Paths
 * are checked with path_allowed and turned into file URIs only after passing. Addresses are
 * matched against URL entries. Any request naming a program in "with" is refused. The default
 * backend opens through GIO's default handler and reveals through the file manager on the session
 * bus, falling back to opening the items' folders; the backend's error text becomes a failed
 * reply, and success answers null.
 */
#include "cairn/plugins/opener.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <stdexcept>

#include "cairn/core/app.hpp"
#include "cairn/core/errors.hpp"
#include "cairn/core/glob.hpp"
#include "cairn/core/scope.hpp"

namespace cairn::embedded {
extern const char* const opener_js;
}

namespace cairn::plugins {

namespace {

// Throwing ends the command at once, so the backend is never reached after a refusal.
[[noreturn]] void fail(std::string text) { throw std::runtime_error(std::move(text)); }

// Only called after GIO reported a failure, so error is non-null; the message is copied before the
// GError that owns it is freed.
std::optional<std::string> take_error(GError* error) {
  std::string message = error->message;
  g_error_free(error);
  return message;
}

// Copies the command scopes and appends the global scope last, leaving the context unchanged.
std::vector<const Scope*> scopes_of(const CommandContext& c) {
  std::vector<const Scope*> scopes = c.command_scopes;
  scopes.push_back(c.global_scope);
  return scopes;
}

// Only UrlEntry items can match; each entry's url is a glob tested against the whole address.
bool url_scope_allows(const std::vector<const Scope*>& scopes, const std::string& url) {
  return scope_allows(scopes, [&](const ScopeEntry& entry) {
    const auto* u = std::get_if<UrlEntry>(&entry);
    return u && glob::match_text(u->url, url);
  });
}

// " with <program>" when one was named. The scopes name no programs, so a
// request to open with a chosen program is refused: that would be running a
// program of the page's choosing, which is the shell plugin's business.
std::string with_suffix(const std::optional<std::string>& with) { return with ? " with " + *with : ""; }

// The file URI of an existing item; a missing one fails with the system's text.
std::string existing_file_uri(const std::string& path) {
  // Checking with stat first makes a missing item fail with the system's errno text (for ENOENT,
  // say) instead of producing a URI for nothing.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail(errors::os_error(errno));
  // With a null base, a relative path is made absolute against the working folder, which
  // g_filename_to_uri requires.
  char* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  char* uri = g_filename_to_uri(absolute, nullptr, nullptr);
  g_free(absolute);
  if (!uri) fail(errors::os_error(EINVAL));
  std::string out = uri;
  g_free(uri);
  return out;
}

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(OpenerBackend backend) : Plugin("opener"), backend_(std::move(backend)) {
    add("open_path", Mode::Task, [this](CommandContext& c) {
      std::string path = c.args.string("path");
      auto with = c.args.opt_string("with");
      // "with" is tested first, so even an allowed path is refused when a program is named; the
      // scope check also precedes existing_file_uri, so the refusal does not depend on the path
      // existing.
      if (with || !path_allowed(scopes_of(c), c.app->paths(), nullptr, path))
        fail("Not allowed to open path " + path + with_suffix(with));
      return answer(backend_.launch(existing_file_uri(path)));
    });
    add("open_url", Mode::Task, [this](CommandContext& c) {
      std::string url = c.args.string("url");
      auto with = c.args.opt_string("with");
      if (with || !url_scope_allows(scopes_of(c), url)) fail("Not allowed to open url " + url + with_suffix(with));
      return answer(backend_.launch(url));
    });
    add("reveal_item_in_dir", Mode::Task, [this](CommandContext& c) {
      std::vector<std::string> paths;
      if (auto one = c.args.opt_string("path")) {
        paths.push_back(*one);
      } else {
        json list = c.args.value("paths");
        // A single "path" string takes priority; otherwise "paths" must be a list of strings, and
        // any wrong type is reported against "paths".
        if (!list.is_array()) throw c.args.error("paths", type_message(list, "a sequence"));
        for (const auto& item : list) {
          if (!item.is_string()) throw c.args.error("paths", type_message(item, "a string"));
          paths.push_back(item.get<std::string>());
        }
      }
      // The same scope as open_path, asked before anything about the item
      // is looked at, so a refusal tells nothing of what exists.
      for (const auto& p : paths)
        if (!path_allowed(scopes_of(c), c.app->paths(), nullptr, p)) fail("Not allowed to reveal path " + p);
      // Every path is checked before any is converted, and one missing item fails the whole
      // command before the backend is called.
      std::vector<std::string> uris;
      for (const auto& p : paths) uris.push_back(existing_file_uri(p));
      // An empty "paths" list succeeds without calling the backend.
      if (uris.empty()) return Reply::ok(nullptr);
      return answer(backend_.reveal(uris));
    });
  }

  std::string startup_script() const override { return embedded::opener_js; }

 private:
  static Reply answer(const std::optional<std::string>& error) {
    return error ? Reply::fail(*error) : Reply::ok(nullptr);
  }

  OpenerBackend backend_;
};

std::optional<std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return take_error(error);
  return std::nullopt;
}

// The freedesktop file-manager interface selects the items; without a file
// manager on the bus, their folders are opened instead.
std::optional<std::string> reveal_items(const std::vector<std::string>& uris) {
  GError* error = nullptr;
  // A failure to reach the session bus skips straight to the folder fallback.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    std::vector<const char*> list;
    for (const auto& u : uris) list.push_back(u.c_str());
    // Null-terminated as the ^as format requires.
    list.push_back(nullptr);
    // Sends the URIs with an empty startup id and a 10-second timeout; the call's error is
    // discarded, and a null result leads to the fallback.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", list.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        nullptr);
    g_object_unref(bus);
    if (result) {
      g_variant_unref(result);
      return std::nullopt;
    }
  } else {
    g_error_free(error);
  }
  // The set removes duplicates, so two files in one folder open that folder once; an item with no
  // parent (the root) opens itself.
  std::set<std::string> folders;
  for (const auto& u : uris) {
    GFile* file = g_file_new_for_uri(u.c_str());
    GFile* parent = g_file_get_parent(file);
    char* folder = g_file_get_uri(parent ? parent : file);
    folders.insert(folder);
    g_free(folder);
    if (parent) g_object_unref(parent);
    g_object_unref(file);
  }
  // Stops at the first folder that fails to open and returns that error text.
  for (const auto& f : folders)
    if (auto failed = launch_default(f)) return failed;
  return std::nullopt;
}

}  // namespace

OpenerBackend system_opener() { return OpenerBackend{launch_default, reveal_items}; }

std::unique_ptr<Plugin> make_opener_plugin() { return make_opener_plugin(system_opener()); }

std::unique_ptr<Plugin> make_opener_plugin(OpenerBackend backend) {
  return std::make_unique<OpenerPlugin>(std::move(backend));
}

}  // namespace cairn::plugins
