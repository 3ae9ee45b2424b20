#pragma once
// A small file of the configuration folder (settings.json, the API key file),
// read so that nothing put in its place can hold the program: only a regular
// file of bounded size, opened without waiting.
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace halvorn {

// The file's text, or nullopt when there is none. Links are followed (files
// kept elsewhere). Anything else throws std::runtime_error with the reason,
// worded to follow "it": "it is a folder", "it is larger than 64 KiB", ...
// `opened` sees the open file before it is read.
std::optional<std::string> read_config_file(const std::string& path, std::size_t limit,
                                            const std::function<void(int fd, const struct stat&)>& opened = {});

}  // namespace halvorn
