#include "src/chat_host.hpp"

#include <glib.h>

#include <cstdio>
#include <optional>

#include "cairn/core/gobject.hpp"
#include "cairn/core/json.hpp"
#include "src/config_file.hpp"

namespace halvorn {

namespace {

bool loopback(const char* host) {
  return g_strcmp0(host, "127.0.0.1") == 0 || g_strcmp0(host, "localhost") == 0 || g_strcmp0(host, "::1") == 0;
}

// An IP address, or a name that DNS can hold. GLib has already decoded the
// host and turned a non-ASCII name into its ASCII form, so "%40" comes here
// as "@", which the page's request would refuse.
bool host_name(const char* host) {
  if (g_hostname_is_ip_address(host)) return true;
  for (const char* c = host; *c; ++c)
    if (!g_ascii_isalnum(*c) && *c != '-' && *c != '_' && *c != '.') return false;
  return true;
}

// The normalised host, or the reason the value cannot be used.
std::string checked(const std::string& value, std::string& why) {
  // GLib would read only the part before it.
  if (value.find('\0') != std::string::npos) {
    why = "it holds a NUL character";
    return "";
  }
  GError* error = nullptr;
  cairn::UriPtr owned(g_uri_parse(value.c_str(), G_URI_FLAGS_NONE, &error));
  GUri* uri = owned.get();
  if (!uri) {
    why = cairn::ErrorPtr(error)->message;
    return "";
  }
  std::string out;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* path = g_uri_get_path(uri);
  if (!host || !*host)
    why = "it names no host";
  else if (!host_name(host))
    why = std::string("\"") + host + "\" is not a host name";
  else if (g_uri_get_port(uri) == 0)
    why = "port 0 cannot be reached";
  else if (g_strcmp0(scheme, "https") != 0 && !(g_strcmp0(scheme, "http") == 0 && loopback(host)))
    why = "the key may only travel over HTTPS (plain HTTP only to this machine)";
  else if (g_uri_get_userinfo(uri) || g_uri_get_query(uri) || g_uri_get_fragment(uri) ||
           (*path && g_strcmp0(path, "/") != 0))
    why = "give only the scheme, the host and a port";
  else {
    out = cairn::GChars(g_uri_join(G_URI_FLAGS_NONE, scheme, nullptr, host, g_uri_get_port(uri), "", nullptr, nullptr)).get();
  }
  return out;
}

}  // namespace

std::string chat_host(const std::string& config_dir) {
  const std::string file = config_dir + "/settings.json";
  std::string why;
  try {
    std::optional<std::string> text = read_config_file(file, kMaxSettingsBytes);
    if (!text) return kDefaultChatHost;
    cairn::json settings = cairn::json::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) {
      why = "it is not a JSON object";
    } else if (!settings.contains("chat_host")) {
      return kDefaultChatHost;
    } else if (!settings["chat_host"].is_string()) {
      why = "chat_host is not a text";
    } else if (std::string host = checked(settings["chat_host"].get<std::string>(), why); !host.empty()) {
      return host;
    }
  } catch (const std::runtime_error& e) {
    why = e.what();
  }
  // Only an absent file means the public host: a host the user named is not replaced by another.
  std::fprintf(stderr, "halvorn: ignoring the chat host in %s (%s); the chat sends nothing until the file is mended\n",
               file.c_str(), why.c_str());
  throw ChatHostError("the settings file " + file + " cannot be used (" + why +
                      "); mend or remove it and start the program again");
}

}  // namespace halvorn
