/*
 * Implements the "fs" plugin over POSIX calls. Commands pass their path arguments through
 * checked_path, which decodes file URLs, refuses NULs and ".." components, joins a relative path
 * to an optional base folder and asks path_allowed, with the command's scopes plus the global
 * scope, whether the result may be used. Failures throw runtime_error carrying the text the page
 * sees, while bad argument types come from args.error. write_file and write_text_file accept
 * either a raw body with path and options headers or a JSON byte list. Handle-based and watching
 * commands are registered but answer as unsupported.
 */
#include "cairn/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>

#include "cairn/core/app.hpp"
#include "cairn/core/errors.hpp"
#include "cairn/core/gobject.hpp"
#include "cairn/core/scope.hpp"
#include "cairn/core/text.hpp"
#include "cairn/plugins/path.hpp"

namespace cairn::plugins {

namespace {

[[noreturn]] void fail(std::string text) { throw std::runtime_error(std::move(text)); }

// "<what><path> with error: <system error text>" from the current errno.
[[noreturn]] void fail_os(std::string_view what, const std::string& path, int code = errno) {
  // The code defaults to errno at the moment of the call; read_dir passes one saved earlier,
  // because closedir can change errno.
  fail(std::string(what) + path + " with error: " + errors::os_error(code));
}

// Retries a system call interrupted by a signal.
template <typename F>
auto retry(F call) {
  // Uses the call's own return type, so one template serves open, read, write and truncate. Only
  // -1 with EINTR repeats, and any other result is returned as is.
  decltype(call()) r;
  do r = call();
  while (r == -1 && errno == EINTR);
  return r;
}

// Owns one descriptor and closes it on destruction unless it is negative. Copying is deleted so a
// descriptor is never closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closing can report a late write error (network file systems).
  int close() { int r = ::close(fd_); fd_ = -1; return r; }

 private:
  int fd_;
};

// ---- arguments -----------------------------------------------------------

// The `options` object of a call; absent or null is no options.
json options_of(const Args& args) {
  auto v = args.opt_value("options");
  if (!v) return json::object();
  if (!v->is_object()) throw args.error("options", type_message(*v, "a map"));
  return *v;
}

// Absent or null gives nullopt. Any non-integer throws, including a float such as 2.0.
std::optional<std::int64_t> option_integer(const Args& args, const json& options, const char* field) {
  auto it = options.find(field);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw args.error("options", type_message(*it, "an integer") + " for `" + field + "`");
  return it->get<std::int64_t>();
}

// Absent or null gives the caller's fallback, which differs per option.
bool option_flag(const Args& args, const json& options, const char* field, bool fallback) {
  auto it = options.find(field);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw args.error("options", type_message(*it, "a boolean") + " for `" + field + "`");
  return it->get<bool>();
}

// The page's path text as a file path: a file URL becomes its path; a ".."
// component or a NUL byte (which the system would cut the path at) is refused.
std::string decode_path(const Args& args, const std::string& key, const std::string& text) {
  // Checked on the raw text, before URL decoding could produce a path.
  if (text.find('\0') != std::string::npos) throw args.error(key, "path contains a NUL byte");
  std::string path = text;
  // A plain path such as "/tmp/a" has no scheme, so parsing fails and the text is kept unchanged.
  if (UriPtr uri{g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr)}) {
    std::string scheme = g_uri_get_scheme(uri.get());
    // A one-letter scheme is a drive letter, not a URL.
    if (scheme.size() > 1) {
      if (g_ascii_strcasecmp(scheme.c_str(), "file") != 0)
        throw args.error(key, "`" + scheme + "` URLs are not file paths");
      char* host = nullptr;
      char* file = g_filename_from_uri(text.c_str(), &host, nullptr);
      bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0;
      g_free(host);
      if (!file || !local) {
        g_free(file);
        throw args.error(key, "not a local file URL");
      }
      path = file;
      g_free(file);
    }
  }
  // Visits each slash-separated component, including an empty last one, and refuses only a
  // component that is exactly "..". "a/../b" is refused, while "a..b" and "..x" pass.
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t end = std::min(path.find('/', i), path.size());
    if (path.compare(i, end - i, "..") == 0) throw args.error(key, errors::traversal_reason());
    i = end + 1;
  }
  return path;
}

// The file-system check: decoded, joined to its base folder, then allowed by
// the scope rule for the place it resolves to. `last` says whether the
// operation acts on a final link itself or on what it points at. Returns the
// path to use on the disk.
std::string checked_path(CommandContext& c, const std::string& key, const std::string& text,
                         std::optional<std::int64_t> base_dir, LastLink last = LastLink::Follow) {
  std::string path = decode_path(c.args, key, text);
  if (base_dir) {
    std::string base = base_directory(c.args, "options", c.app->paths(), *base_dir);
    // The base alone serves an empty path, an absolute path ignores the base, and a relative one
    // is appended: "x.txt" on base "/home/u/doc" gives "/home/u/doc/x.txt".
    if (path.empty())
      path = base;
    else if (path.front() != '/')
      path = base + "/" + path;
  }
  // Copied so the global scope can be appended without changing the context's list.
  std::vector<const Scope*> scopes = c.command_scopes;
  scopes.push_back(c.global_scope);
  if (!path_allowed(scopes, c.app->paths(), &c.app->picked_paths(), path, last)) fail(errors::forbidden_path(path));
  return path;
}

// `path` with the `baseDir` option: the shape of most commands.
std::string path_arg(CommandContext& c, LastLink last = LastLink::Follow) {
  json options = options_of(c.args);
  return checked_path(c, "path", c.args.string("path"), option_integer(c.args, options, "baseDir"), last);
}

// ---- file status ---------------------------------------------------------

// Whole milliseconds between 1970 and the time, in either direction.
std::uint64_t millis_magnitude(std::int64_t sec, std::uint32_t nsec) {
  // Computed in 128 bits because seconds times 1e9 can overflow 64 bits. The sign is dropped, so
  // seconds -1 with nanoseconds 500000000 gives -500000000 ns and then 500.
  __int128 ns = static_cast<__int128>(sec) * 1'000'000'000 + nsec;
  if (ns < 0) ns = -ns;
  return static_cast<std::uint64_t>(ns / 1'000'000);
}

json file_status(const std::string& path, bool follow) {
  struct statx sx {};
  // Without following, the metadata describes a final link itself rather than its target.
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    // Only a missing statx system call falls back; any other error fails here.
    if (errno != ENOSYS) fail_os("failed to get metadata of path: ", path);
    // Kernels without statx: the classic call, and no birth time.
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
      fail_os("failed to get metadata of path: ", path);
    // The mask leaves out STATX_BTIME, so on this path birthtime is reported as null.
    sx.stx_mask = STATX_BASIC_STATS;
    sx.stx_mode = st.st_mode;
    sx.stx_size = st.st_size;
    sx.stx_mtime = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
    sx.stx_atime = {st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec), 0};
    sx.stx_dev_major = major(st.st_dev);
    sx.stx_dev_minor = minor(st.st_dev);
    sx.stx_rdev_major = major(st.st_rdev);
    sx.stx_rdev_minor = minor(st.st_rdev);
    sx.stx_ino = st.st_ino;
    sx.stx_nlink = st.st_nlink;
    sx.stx_uid = st.st_uid;
    sx.stx_gid = st.st_gid;
    sx.stx_blksize = st.st_blksize;
    sx.stx_blocks = st.st_blocks;
  }
  auto time = [&](unsigned bit, const statx_timestamp& t) -> json {
    // A time the kernel did not fill in is reported as null rather than zero.
    if (!(sx.stx_mask & bit)) return nullptr;
    return millis_magnitude(t.tv_sec, t.tv_nsec);
  };
  const bool dir = S_ISDIR(sx.stx_mode);
  json r = json::object();
  r["isFile"] = S_ISREG(sx.stx_mode);
  r["isDirectory"] = dir;
  r["isSymlink"] = S_ISLNK(sx.stx_mode);
  // A folder's own length on Linux is its entry table's, which means nothing to a user.
  r["size"] = dir ? std::uint64_t{0} : static_cast<std::uint64_t>(sx.stx_size);
  r["mtime"] = time(STATX_MTIME, sx.stx_mtime);
  r["atime"] = time(STATX_ATIME, sx.stx_atime);
  r["birthtime"] = time(STATX_BTIME, sx.stx_btime);
  // Only the owner's write bit decides this; group and other bits are ignored.
  r["readonly"] = (sx.stx_mode & S_IWUSR) == 0;
  r["fileAttributes"] = nullptr;
  // stat's device numbers were split into major and minor above, so they are joined again here.
  r["dev"] = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  r["ino"] = static_cast<std::uint64_t>(sx.stx_ino);
  r["mode"] = static_cast<std::uint32_t>(sx.stx_mode);
  r["nlink"] = static_cast<std::uint64_t>(sx.stx_nlink);
  r["uid"] = static_cast<std::uint32_t>(sx.stx_uid);
  r["gid"] = static_cast<std::uint32_t>(sx.stx_gid);
  r["rdev"] = static_cast<std::uint64_t>(makedev(sx.stx_rdev_major, sx.stx_rdev_minor));
  r["blksize"] = static_cast<std::uint64_t>(sx.stx_blksize);
  r["blocks"] = static_cast<std::uint64_t>(sx.stx_blocks);
  return r;
}

// ---- reading and writing -------------------------------------------------

Bytes read_whole(const std::string& path) {
  // The fstat size only reserves memory. Reading continues in 64 KiB chunks until end of file, so
  // a size of 0 or a failed fstat still yields the whole file.
  Fd fd(retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) fail_os("failed to open file at path: ", path);
  Bytes out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = retry([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) fail_os("failed to read file as text at path: ", path);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Loops over partial writes. On failure it returns false with errno still set by the failed write,
// which the callers report.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = retry([&] { return ::write(fd, data, size); });
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// write_file / write_text_file: the body, then the `path` and `options` headers.
Reply write_body(CommandContext& c) {
  // Holds the bytes decoded from a JSON list; body points into it, so it must live until the
  // write.
  Bytes list_body;
  const Bytes* body = nullptr;
  const std::map<std::string, std::string>* headers = nullptr;
  // A static empty map, so headers can point somewhere for a JSON body.
  static const std::map<std::string, std::string> no_headers;
  if (c.args.is_raw()) {
    body = &c.args.raw().bytes;
    headers = &c.args.raw().headers;
  } else {
    const json* v = c.args.json_value();
    // Only integers from 0 to 255 count as bytes; 256, -1 or 1.5 make the whole body "unexpected
    // invoke body".
    auto is_byte = [](const json& e) {
      return e.is_number_integer() && e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255;
    };
    if (!v || !v->is_array() || !std::all_of(v->begin(), v->end(), is_byte)) fail("unexpected invoke body");
    for (const auto& e : *v) list_body.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
    body = &list_body;
    headers = &no_headers;  // a JSON body carries no headers
  }

  auto path_header = headers->find("path");
  if (path_header == headers->end()) fail("missing file path");
  std::string path_text = path_header->second;
  // The header text is percent-decoded, and the decoded path must be valid UTF-8.
  path_text = text::percent_decode(path_text);
  if (!g_utf8_validate_len(path_text.data(), path_text.size(), nullptr)) fail("path is not a valid UTF-8");

  json options = json::object();
  if (auto h = headers->find("options"); h != headers->end()) {
    try {
      json parsed = parse_message(h->second);
      // An options header that parses to anything other than an object is ignored in the same way.
      if (parsed.is_object()) options = std::move(parsed);
    } catch (const std::exception&) {
      // Unparsable (or absurdly nested) options count as none.
    }
  }
  // Because baseDir comes from the header's options rather than from args, the option readers
  // still name "options" in their errors.
  std::string path = checked_path(c, "path", path_text, option_integer(c.args, options, "baseDir"));

  int flags = O_WRONLY | O_CLOEXEC;
  // Appending leaves existing bytes in place; otherwise the file is truncated on open.
  flags |= option_flag(c.args, options, "append", false) ? O_APPEND : O_TRUNC;
  // createNew fails on an existing file; without it, create defaults to true, so a missing file is
  // made.
  if (option_flag(c.args, options, "createNew", false))
    flags |= O_CREAT | O_EXCL;
  else if (option_flag(c.args, options, "create", true))
    flags |= O_CREAT;
  // Defaults to 0666; the process umask still applies when the file is created.
  auto mode = static_cast<mode_t>(option_integer(c.args, options, "mode").value_or(0666));

  Fd fd(retry([&] { return ::open(path.c_str(), flags, mode); }));
  if (fd.get() < 0) fail_os("failed to open file at path: ", path);
  // A failed close counts as a failed write, because close can report a late error.
  if (!write_all(fd.get(), body->data(), body->size()) || fd.close() != 0)
    fail_os("failed to write bytes to file at path: ", path);
  return Reply::ok(nullptr);
}

// Every failure, including open and stat, is reported with both paths and the system error text.
void copy_file(const std::string& from, const std::string& to) {
  auto failed = [&](int code) {
    fail("failed to copy file from path: " + from + ", to path: " + to + " with error: " + errors::os_error(code));
  };
  Fd src(retry([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (src.get() < 0) failed(errno);
  struct stat s {};
  if (::fstat(src.get(), &s) != 0) failed(errno);
  // Only regular files are copied; a directory fails with EISDIR and anything else with EINVAL.
  if (!S_ISREG(s.st_mode)) failed(S_ISDIR(s.st_mode) ? EISDIR : EINVAL);

  // Opened without truncating first: copying a file onto itself (or a hard
  // link of it) must not empty it.
  Fd dst(retry([&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, s.st_mode & 07777); }));
  if (dst.get() < 0) failed(errno);
  struct stat d {};
  if (::fstat(dst.get(), &d) != 0) failed(errno);
  // The same device and inode means the target is the source itself, so nothing is written.
  if (d.st_dev == s.st_dev && d.st_ino == s.st_ino) return;
  // Truncation comes only after the identity check, so a self-copy keeps its contents.
  if (::ftruncate(dst.get(), 0) != 0) failed(errno);

  std::uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = retry([&] { return ::read(src.get(), buf, sizeof buf); });
    if (n < 0) failed(errno);
    if (n == 0) break;
    if (!write_all(dst.get(), buf, static_cast<std::size_t>(n))) failed(errno);
  }
  // Sets the mode again, because the mode given to open applies only when it creates the file, and
  // then only after umask.
  if (::fchmod(dst.get(), s.st_mode & 07777) != 0) failed(errno);
  if (dst.close() != 0) failed(errno);
}

// Names are collected first, without "." and "..", and sorted byte-wise, so the listing order does
// not depend on the file system. Each entry is then examined relative to the open directory's
// descriptor.
json read_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) fail_os("failed to read directory at path: ", path);
  json entries = json::array();
  std::vector<std::string> names;
  // Reset so that a nonzero errno after readdir returns null means a read error, not the end of
  // the list.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // Saved before fstatat and closedir can overwrite it. Entries are still examined, but the error
  // is raised after closing the directory.
  int code = errno;
  int dfd = ::dirfd(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    struct stat st {};
    bool link = false, is_dir = false, is_file = false;
    // An entry that cannot be examined is listed with all three flags false.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      link = S_ISLNK(st.st_mode);
      // A link reports what it points at, as a file browser would show it.
      if (link && ::fstatat(dfd, name.c_str(), &st, 0) != 0) st.st_mode = 0;
      is_dir = S_ISDIR(st.st_mode);
      is_file = S_ISREG(st.st_mode);
    }
    entries.push_back({{"name", name}, {"isDirectory", is_dir}, {"isFile", is_file}, {"isSymlink", link}});
  }
  ::closedir(dir);
  if (code != 0) fail_os("failed to read directory at path: ", path, code);
  return entries;
}

// The nftw callback. remove deletes a file or an empty directory, and a nonzero return stops the
// walk with that result.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

class FsPlugin : public Plugin {
 public:
  FsPlugin() : Plugin("fs") {
    // stat follows links, so a broken link, or any stat error, answers false.
    add("exists", Mode::AtOnce, [](CommandContext& c) {
      std::string path = path_arg(c);
      struct stat st {};
      return Reply::ok(::stat(path.c_str(), &st) == 0);
    });
    add("mkdir", Mode::AtOnce, [](CommandContext& c) {
      json options = options_of(c.args);
      std::string path = checked_path(c, "path", c.args.string("path"), option_integer(c.args, options, "baseDir"));
      // Defaults to 0777. The recursive form also succeeds when the directory already exists,
      // while plain mkdir then fails.
      auto mode = static_cast<int>(option_integer(c.args, options, "mode").value_or(0777));
      int r = option_flag(c.args, options, "recursive", false) ? g_mkdir_with_parents(path.c_str(), mode)
                                                                 : ::mkdir(path.c_str(), static_cast<mode_t>(mode));
      if (r != 0) fail_os("failed to create directory at path: ", path);
      return Reply::ok(nullptr);
    });
    add("stat", Mode::AtOnce, [](CommandContext& c) { return Reply::ok(file_status(path_arg(c), true)); });
    add("lstat", Mode::Task,
        [](CommandContext& c) { return Reply::ok(file_status(path_arg(c, LastLink::Keep), false)); });
    add("read_file", Mode::Task, [](CommandContext& c) { return Reply::bytes(read_whole(path_arg(c))); });
    add("read_text_file", Mode::Task, [](CommandContext& c) {
      std::string path = path_arg(c);
      Bytes bytes = read_whole(path);
      // Read as bytes first, so an invalid file gives the UTF-8 error rather than a read error.
      std::string text(bytes.begin(), bytes.end());
      if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
        fail("failed to read file as text at path: " + path + " with error: stream did not contain valid UTF-8");
      return Reply::ok(std::move(text));
    });
    // Both commands share write_body, so a text write is handled as bytes too.
    add("write_file", Mode::Task, write_body);
    add("write_text_file", Mode::Task, write_body);
    add("copy_file", Mode::Task, [](CommandContext& c) {
      json options = options_of(c.args);
      // Each path has its own base-folder option and passes its own scope check.
      std::string from = checked_path(c, "fromPath", c.args.string("fromPath"),
                                      option_integer(c.args, options, "fromPathBaseDir"));
      std::string to =
          checked_path(c, "toPath", c.args.string("toPath"), option_integer(c.args, options, "toPathBaseDir"));
      copy_file(from, to);
      return Reply::ok(nullptr);
    });
    add("read_dir", Mode::Task, [](CommandContext& c) { return Reply::ok(read_dir(path_arg(c))); });
    add("remove", Mode::Task, [](CommandContext& c) {
      json options = options_of(c.args);
      std::string path = checked_path(c, "path", c.args.string("path"), option_integer(c.args, options, "baseDir"),
                                      LastLink::Keep);
      // Depth first and without following links: a link inside the tree is
      // removed itself, never what it points at.
      int r = option_flag(c.args, options, "recursive", false)
                  ? ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS)
                  : ::remove(path.c_str());
      if (r != 0) fail_os("failed to remove path: ", path);
      return Reply::ok(nullptr);
    });
    add("rename", Mode::Task, [](CommandContext& c) {
      json options = options_of(c.args);
      // Renaming moves or replaces the entries themselves, links included.
      std::string from = checked_path(c, "oldPath", c.args.string("oldPath"),
                                      option_integer(c.args, options, "oldPathBaseDir"), LastLink::Keep);
      std::string to = checked_path(c, "newPath", c.args.string("newPath"),
                                    option_integer(c.args, options, "newPathBaseDir"), LastLink::Keep);
      if (::rename(from.c_str(), to.c_str()) != 0)
        fail("failed to rename old path: " + from + " to new path: " + to + " with error: " + errors::os_error(errno));
      return Reply::ok(nullptr);
    });
    add("truncate", Mode::Task, [](CommandContext& c) {
      std::string path = path_arg(c);
      // Without len, the file is cut to zero bytes.
      std::int64_t len = c.args.opt_integer("len").value_or(0);
      if (retry([&] { return ::truncate(path.c_str(), len); }) != 0)
        fail_os("failed to truncate file at path: ", path);
      return Reply::ok(nullptr);
    });
    // Open-file handles and change watching have no page in this shell.
    for (const char* name : {"create", "open", "read", "write", "seek", "fstat", "ftruncate", "read_text_file_lines",
                             "read_text_file_lines_next", "watch", "unwatch"}) {
      // Registered so these calls get an unsupported error naming the command, rather than an
      // unknown-command answer.
      add(name, Mode::Task, [](CommandContext& c) { return Reply::fail(errors::unsupported(c.command)); });
    }
  }
};

}  // namespace

// Each call builds a new plugin with all its commands registered.
std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace cairn::plugins
