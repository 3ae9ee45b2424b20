#include "src/chat_host.hpp"

#include <glib.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "cairn/core/gobject.hpp"
#include "cairn/core/json.hpp"

namespace halvorn {

namespace {

bool loopback(const char* host) {
  return g_strcmp0(host, "127.0.0.1") == 0 || g_strcmp0(host, "localhost") == 0 || g_strcmp0(host, "::1") == 0;
}

// The normalised host, or the reason the value cannot be used.
std::string checked(const std::string& value, std::string& why) {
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
  std::ifstream in(file);
  if (!in) return kDefaultChatHost;
  std::stringstream text;
  text << in.rdbuf();

  std::string why;
  cairn::json settings = cairn::json::parse(text.str(), nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) {
    why = "it is not a JSON object";
  } else if (!settings.contains("chat_host")) {
    return kDefaultChatHost;
  } else if (!settings["chat_host"].is_string()) {
    why = "chat_host is not a text";
  } else if (std::string host = checked(settings["chat_host"].get<std::string>(), why); !host.empty()) {
    return host;
  }
  std::fprintf(stderr, "halvorn: ignoring the chat host in %s (%s); using %s\n", file.c_str(), why.c_str(),
               kDefaultChatHost);
  return kDefaultChatHost;
}

}  // namespace halvorn
