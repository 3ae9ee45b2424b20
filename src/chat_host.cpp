#include "src/chat_host.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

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

// The file's text, or nullopt when there is none; otherwise throws the
// reason it cannot be read. Links are followed (settings kept elsewhere), but
// only a regular file is read, and opening never waits: a pipe or a device in
// its place would hold the start for good.
std::optional<std::string> settings_text(const std::string& file) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  } in{open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && lstat(file.c_str(), &link) != 0) return std::nullopt;
    throw std::runtime_error(error == ENOENT ? "it is a link to nothing" : g_strerror(error));
  }
  struct stat st {};
  if (fstat(in.fd, &st) != 0) throw std::runtime_error(g_strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error("it is a folder");
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(kMaxSettingsBytes / 1024) + " KiB";
  if (st.st_size > static_cast<off_t>(kMaxSettingsBytes)) throw std::runtime_error(too_large);
  // One byte more than the bound tells a file that grew since.
  std::string text(kMaxSettingsBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(in.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(g_strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSettingsBytes) throw std::runtime_error(too_large);
  text.resize(got);
  return text;
}

}  // namespace

std::string chat_host(const std::string& config_dir) {
  const std::string file = config_dir + "/settings.json";
  std::string why;
  try {
    std::optional<std::string> text = settings_text(file);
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
