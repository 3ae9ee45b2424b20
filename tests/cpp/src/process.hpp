#pragma once
// Starting the host's programs from tests: a temporary HOME with the XDG
// folders below it, and the program's exit status and output.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cairn/core/json.hpp"

namespace halvorn::testing {

inline std::string program(const char* name) { return std::string(HALVORN_BINARY_DIR) + "/src/" + name; }

// A fresh temporary folder, removed with everything in it afterwards.
class TempHome {
 public:
  TempHome() {
    char* made = g_dir_make_tmp("halvorn-host-XXXXXX", nullptr);
    root_ = made;
    g_free(made);
  }
  ~TempHome() {
    GFile* dir = g_file_new_for_path(root_.c_str());
    remove_tree(dir);
    g_object_unref(dir);
  }
  const std::string& root() const { return root_; }

  // A launcher whose child sees only this folder as its home, and none of the
  // variables in `unset`.
  GSubprocessLauncher* launcher(GSubprocessFlags flags, const std::vector<const char*>& unset = {}) const {
    GSubprocessLauncher* l = g_subprocess_launcher_new(flags);
    g_subprocess_launcher_setenv(l, "HOME", root_.c_str(), TRUE);
    g_subprocess_launcher_setenv(l, "XDG_DATA_HOME", (root_ + "/.local/share").c_str(), TRUE);
    g_subprocess_launcher_setenv(l, "XDG_CONFIG_HOME", (root_ + "/.config").c_str(), TRUE);
    g_subprocess_launcher_setenv(l, "XDG_CACHE_HOME", (root_ + "/.cache").c_str(), TRUE);
    for (const char* name : unset) g_subprocess_launcher_unsetenv(l, name);
    return l;
  }

 private:
  static void remove_tree(GFile* file) {
    GFileEnumerator* children = g_file_enumerate_children(file, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                                          G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    if (children) {
      GFileInfo* info;
      while ((info = g_file_enumerator_next_file(children, nullptr, nullptr))) {
        GFile* child = g_file_get_child(file, g_file_info_get_name(info));
        remove_tree(child);
        g_object_unref(child);
        g_object_unref(info);
      }
      g_object_unref(children);
    }
    g_file_delete(file, nullptr, nullptr);
  }
  std::string root_;
};

struct Finished {
  bool exited = false;
  int code = -1;
  std::string out, err;
};

// Runs `argv` to its end with no input.
inline Finished run_to_end(const TempHome& home, const std::vector<std::string>& argv,
                           const std::vector<const char*>& unset = {}) {
  GSubprocessLauncher* l = home.launcher(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE | G_SUBPROCESS_FLAGS_STDIN_PIPE),
      unset);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_launcher_spawnv(l, args.data(), &error);
  g_object_unref(l);
  Finished f;
  if (!p) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
    g_error_free(error);
    return f;
  }
  char *out = nullptr, *err = nullptr;
  g_subprocess_communicate_utf8(p, "", nullptr, &out, &err, nullptr);
  f.out = out ? out : "";
  f.err = err ? err : "";
  g_free(out);
  g_free(err);
  f.exited = g_subprocess_get_if_exited(p);
  if (f.exited) f.code = g_subprocess_get_exit_status(p);
  g_object_unref(p);
  return f;
}

// halvorn-headless driven over its JSON lines, with its standard error kept.
class Headless {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // `env` is set and `unset` removed after the home folder's variables.
  explicit Headless(const TempHome& home, const Env& env = {}, const std::vector<const char*>& unset = {}) {
    GSubprocessLauncher* l = home.launcher(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                         G_SUBPROCESS_FLAGS_STDERR_PIPE),
        unset);
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(l, name.c_str(), value.c_str(), TRUE);
    GError* error = nullptr;
    std::string path = program("halvorn-headless");
    process_ = g_subprocess_launcher_spawn(l, &error, path.c_str(), nullptr);
    g_object_unref(l);
    if (!process_) throw std::runtime_error(error->message);
    lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  }
  ~Headless() {
    if (process_) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    g_object_unref(lines_);
  }

  void send(const cairn::json& request) { send_line(request.dump()); }
  void send_line(std::string line) {
    line += "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), line.data(), line.size(), nullptr, nullptr,
                              nullptr);
  }
  // The next reply line; null at the end of the output.
  cairn::json next() {
    gsize n = 0;
    char* line = g_data_input_stream_read_line(lines_, &n, nullptr, nullptr);
    if (!line) return nullptr;
    cairn::json reply = cairn::json::parse(std::string(line, n));
    g_free(line);
    return reply;
  }
  cairn::json request(cairn::json req) {
    send(req);
    return next();
  }
  // A command call; its reply.
  cairn::json call(const std::string& cmd, const cairn::json& args = cairn::json::object()) {
    return request({{"id", ++calls_}, {"cmd", cmd}, {"args", args}});
  }
  // SIGKILL, as a crash or a power cut of the program alone would end it.
  void kill() { g_subprocess_force_exit(process_); }
  // Closes the input; the exit status once the program has ended.
  int finish() {
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
    g_subprocess_wait(process_, nullptr, nullptr);
    return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  }
  // Everything the program wrote to standard error; call after finish().
  std::string stderr_text() {
    std::string out;
    char buffer[4096];
    GInputStream* err = g_subprocess_get_stderr_pipe(process_);
    for (gssize n; (n = g_input_stream_read(err, buffer, sizeof buffer, nullptr, nullptr)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  GSubprocess* process_ = nullptr;
  GDataInputStream* lines_ = nullptr;
  int calls_ = 0;
};

}  // namespace halvorn::testing
