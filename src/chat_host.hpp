#pragma once
// The chat service's host, a user setting: "chat_host" in settings.json of the
// configuration folder, e.g. {"chat_host": "https://api.groq.com"}.
#include <string>

namespace halvorn {

inline constexpr const char* kDefaultChatHost = "https://api.groq.com";

// "scheme://host[:port]" from `config_dir`/settings.json, or the default when
// the file or the entry is absent. An unusable value (not HTTPS, except plain
// HTTP to this machine's loopback; a path, query or user part) gives the
// default and one warning line on standard error.
std::string chat_host(const std::string& config_dir);

}  // namespace halvorn
