/*
 * Opens the path without blocking, checks through the open descriptor that it is a regular file no
 * larger than the limit, then reads it whole. An absent path yields nullopt, and every other
 * problem throws a runtime_error worded to follow "it".
 */
#include "src/config_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace halvorn {

std::optional<std::string> read_config_file(const std::string& path, std::size_t limit,
                                            const std::function<void(int fd, const struct stat&)>& opened) {
  // A pipe or a device in the file's place would block the open or never end.
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) close(fd);
    }
  } in{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) {
    const int error = errno;
    struct stat link {};
    // ENOENT where lstat also finds nothing means the path is simply absent; ENOENT where lstat
    // finds an entry means a symbolic link whose target is missing.
    if (error == ENOENT && lstat(path.c_str(), &link) != 0) return std::nullopt;
    throw std::runtime_error(error == ENOENT ? "it is a link to nothing" : g_strerror(error));
  }
  struct stat st {};
  // The checks use the descriptor, not the path, so they judge the very file that will be read.
  if (fstat(in.fd, &st) != 0) throw std::runtime_error(g_strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error("it is a folder");
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(limit / 1024) + " KiB";
  if (st.st_size > static_cast<off_t>(limit)) throw std::runtime_error(too_large);
  if (opened) opened(in.fd, st);
  // One byte more than the bound tells a file that grew since.
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(in.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(g_strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) throw std::runtime_error(too_large);
  text.resize(got);
  return text;
}

}  // namespace halvorn
