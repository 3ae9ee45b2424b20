#pragma once
// The chat service's host, a user setting: "chat_host" in settings.json of the
// configuration folder, e.g. {"chat_host": "https://api.groq.com"}.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace halvorn {

inline constexpr const char* kDefaultChatHost = "https://api.groq.com";
// A settings file is a few lines; a larger one is not read at all.
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// A settings file that is there but cannot be used: the key goes nowhere.
class ChatHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "scheme://host[:port]" from `config_dir`/settings.json, or the default when
// the file is absent or names no host. A file that is there but cannot be used
// (not a regular file of at most kMaxSettingsBytes, unreadable, not a JSON
// object, or a value that is not HTTPS, except plain HTTP to this machine's
// loopback, names no host the page can reach, or holds a path, query or user
// part) throws ChatHostError naming the file, after one warning line on
// standard error.
std::string chat_host(const std::string& config_dir);

}  // namespace halvorn
