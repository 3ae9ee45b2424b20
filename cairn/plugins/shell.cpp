#include "cairn/plugins/shell.hpp"

#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cairn/core/errors.hpp"
#include "cairn/core/gobject.hpp"
#include "cairn/core/scope.hpp"
#include "cairn/core/stop.hpp"
#include "cairn/core/text.hpp"

namespace cairn::embedded {
extern const char* const shell_js;
}

namespace cairn::plugins {

namespace {

std::string_view view(GBytes* b) {
  if (!b) return {};
  gsize n = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(b, &n));
  return {data, n};
}

using text::first_utf8_fault;
using text::kReplacement;

// How the outputs become JSON.
struct OutputForm {
  enum Kind { Utf8, Raw, Charset } kind = Utf8;
  std::string charset;
};

struct ExecOptions {
  bool sidecar = false;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> encoding;
};

std::vector<std::string> decode_program_args(const Args& args) {
  auto value = args.opt_value("args");
  if (!value) return {};
  if (value->is_string()) return {value->get<std::string>()};
  if (!value->is_array()) throw args.error("args", type_message(*value, "a string or a list of strings"));
  std::vector<std::string> list;
  for (const auto& item : *value) {
    if (!item.is_string()) throw args.error("args", type_message(item, "a string"));
    list.push_back(item.get<std::string>());
  }
  return list;
}

ExecOptions decode_options(const Args& args) {
  ExecOptions out;
  auto value = args.opt_value("options");
  if (!value) return out;
  if (!value->is_object()) throw args.error("options", type_message(*value, "a map of options"));
  const json& o = *value;
  auto field = [&](const char* key) -> const json* {
    auto it = o.find(key);
    return it == o.end() || it->is_null() ? nullptr : &*it;
  };
  if (const json* v = field("sidecar")) {
    if (!v->is_boolean()) throw args.error("options", type_message(*v, "a boolean"));
    out.sidecar = v->get<bool>();
  }
  if (const json* v = field("cwd")) {
    if (!v->is_string()) throw args.error("options", type_message(*v, "a string"));
    out.cwd = v->get<std::string>();
  }
  if (const json* v = field("env")) {
    if (!v->is_object()) throw args.error("options", type_message(*v, "a map of strings"));
    for (const auto& [key, val] : v->items()) {
      if (!val.is_string()) throw args.error("options", type_message(val, "a string"));
      // g_environ_setenv would assert on these; a bad name is the caller's error.
      if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos)
        throw args.error("options", "invalid environment variable name `" + key + "`");
      out.env.emplace_back(key, val.get<std::string>());
    }
  }
  if (const json* v = field("encoding")) {
    if (!v->is_string()) throw args.error("options", type_message(*v, "a string"));
    out.encoding = v->get<std::string>();
  }
  return out;
}

// The entry that allows `program`, from the grants' command scopes and then
// the module's global scope; an entry on any deny list wins.
const ProgramEntry* find_program(const CommandContext& ctx, const std::string& program, bool sidecar) {
  std::vector<const Scope*> scopes = ctx.command_scopes;
  scopes.push_back(ctx.global_scope);
  const ScopeEntry* found = scope_find(scopes, [&](const ScopeEntry& entry) {
    const auto* p = std::get_if<ProgramEntry>(&entry);
    return p && p->name == program && p->sidecar == sidecar;
  });
  return found ? &std::get<ProgramEntry>(*found) : nullptr;
}

OutputForm output_form(const std::optional<std::string>& label) {
  if (!label) return {};
  if (*label == "raw") return {OutputForm::Raw, {}};
  // An empty name would make iconv pick the locale's charset, and "//"
  // suffixes are iconv modifiers, not charset labels.
  bool usable = !label->empty() && label->find('/') == std::string::npos && label->find('\0') == std::string::npos;
  if (usable) {
    GIConv cd = g_iconv_open("UTF-8", label->c_str());
    if (cd != reinterpret_cast<GIConv>(-1)) {
      g_iconv_close(cd);
      return {OutputForm::Charset, *label};
    }
  }
  throw std::runtime_error("unknown encoding " + *label);
}

// Decodes `in` from `charset` to UTF-8, a U+FFFD for each undecodable byte
// and for a sequence cut off at the end. A leading byte-order mark decides the
// encoding and is dropped.
std::string decode_charset(std::string charset, std::string_view in) {
  if (in.starts_with("\xEF\xBB\xBF")) {
    charset = "UTF-8";
    in.remove_prefix(3);
  } else if (in.starts_with("\xFF\xFE")) {
    charset = "UTF-16LE";
    in.remove_prefix(2);
  } else if (in.starts_with("\xFE\xFF")) {
    charset = "UTF-16BE";
    in.remove_prefix(2);
  }
  GIConv cd = g_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<GIConv>(-1)) throw std::runtime_error("unknown encoding " + charset);
  std::string out;
  char buffer[4096];
  auto* inp = const_cast<gchar*>(in.data());
  gsize inleft = in.size();
  bool done = false;
  while (!done) {
    gchar* outp = buffer;
    gsize outleft = sizeof buffer;
    // A null input flushes the converter's state at the end.
    gsize r = inleft > 0 ? g_iconv(cd, &inp, &inleft, &outp, &outleft) : g_iconv(cd, nullptr, nullptr, &outp, &outleft);
    int err = errno;
    out.append(buffer, static_cast<std::size_t>(outp - buffer));
    if (r != static_cast<gsize>(-1)) {
      done = inleft == 0 && outp == buffer;
      continue;
    }
    if (err == E2BIG) continue;
    out += kReplacement;
    if (err == EILSEQ && inleft > 0) {
      ++inp;
      --inleft;
    } else {
      break;  // EINVAL: incomplete sequence at the end
    }
  }
  g_iconv_close(cd);
  // Some converters pass lone surrogates through; the reply must be UTF-8.
  return text::lossy_utf8(out);
}

json output_value(const OutputForm& form, std::string_view bytes) {
  switch (form.kind) {
    case OutputForm::Raw: {
      json list = json::array();
      for (unsigned char c : bytes) list.push_back(c);
      return list;
    }
    case OutputForm::Charset:
      return decode_charset(form.charset, bytes);
    case OutputForm::Utf8:
      break;
  }
  if (auto fault = utf8_error(bytes)) throw std::runtime_error(*fault);
  return std::string(bytes);
}

std::string spawn_error_text(const GError* e) {
  if (e->domain == G_SPAWN_ERROR) {
    switch (e->code) {
      case G_SPAWN_ERROR_NOENT: return "program not found";
      case G_SPAWN_ERROR_ACCES: return errors::os_error(EACCES);
      case G_SPAWN_ERROR_PERM: return errors::os_error(EPERM);
      case G_SPAWN_ERROR_TOO_BIG: return errors::os_error(E2BIG);
      case G_SPAWN_ERROR_NOEXEC: return errors::os_error(ENOEXEC);
      case G_SPAWN_ERROR_NAMETOOLONG: return errors::os_error(ENAMETOOLONG);
      case G_SPAWN_ERROR_NOMEM: return errors::os_error(ENOMEM);
      case G_SPAWN_ERROR_NOTDIR: return errors::os_error(ENOTDIR);
      case G_SPAWN_ERROR_LOOP: return errors::os_error(ELOOP);
      case G_SPAWN_ERROR_TXTBUSY: return errors::os_error(ETXTBSY);
      case G_SPAWN_ERROR_IO: return errors::os_error(EIO);
      case G_SPAWN_ERROR_NFILE: return errors::os_error(ENFILE);
      case G_SPAWN_ERROR_MFILE: return errors::os_error(EMFILE);
      case G_SPAWN_ERROR_INVAL: return errors::os_error(EINVAL);
      case G_SPAWN_ERROR_ISDIR: return errors::os_error(EISDIR);
      case G_SPAWN_ERROR_LIBBAD: return errors::os_error(ELIBBAD);
      default: break;
    }
  }
  return e->message;
}

// The folder of the running executable, where sidecar programs live.
std::string executable_dir() {
  gchar* target = g_file_read_link("/proc/self/exe", nullptr);
  if (!target) return ".";
  gchar* dir = g_path_get_dirname(target);
  std::string out = dir;
  g_free(dir);
  g_free(target);
  return out;
}

// The programs this plugin has started and not yet seen end. Each runs in a
// process group of its own, so its own children (rsync forks) end with it.
class Children {
 public:
  // False once the program stops: the caller ends the program it started.
  bool add(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    running_.push_back(pid);
    return true;
  }

  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase(running_, pid);
    ended_.notify_all();
  }

  // SIGTERM to every group, SIGKILL to those still there after the limit.
  void stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (pid_t pid : running_) end_group(pid, SIGTERM);
    if (ended_.wait_for(lock, limit, [this] { return running_.empty(); })) return;
    for (pid_t pid : running_) end_group(pid, SIGKILL);
  }

  static void end_group(pid_t pid, int signal) {
    if (::kill(-pid, signal) != 0) ::kill(pid, signal);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<pid_t> running_;
  bool stopping_ = false;
};

// In the child, before exec: a group of its own, and an end with the
// program's (a SIGKILL of the program cannot leave it running). The death
// signal follows the thread that started it, which waits for it to end.
void child_setup(gpointer parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) ::raise(SIGKILL);
}

Reply execute(CommandContext& ctx, Children& children) {
  const Args& a = ctx.args;
  const std::string program = a.string("program");
  const std::vector<std::string> argv_in = decode_program_args(a);
  const ExecOptions options = decode_options(a);

  const ProgramEntry* entry = find_program(ctx, program, options.sidecar);
  if (!entry) throw std::runtime_error("program not allowed on the configured shell scope: " + program);
  if (!entry->args && !argv_in.empty())
    throw std::runtime_error("program " + program + " takes no arguments on the configured shell scope");
  const OutputForm form = output_form(options.encoding);

  // A NUL would silently cut an argument short: refuse rather than run
  // something other than what was asked.
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  bool nul = has_nul(entry->cmd) || (options.cwd && has_nul(*options.cwd));
  for (const auto& s : argv_in) nul = nul || has_nul(s);
  for (const auto& [k, v] : options.env) nul = nul || has_nul(v);
  if (nul) throw std::runtime_error("nul byte found in provided data");

  if (options.cwd) {
    // GLib reports a bad working folder without its errno.
    struct stat st {};
    if (::stat(options.cwd->c_str(), &st) != 0) throw std::runtime_error(errors::os_error(errno));
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(errors::os_error(ENOTDIR));
  }

  std::string cmd = entry->cmd;
  if (entry->sidecar) {
    gchar* path = g_build_filename(executable_dir().c_str(), cmd.c_str(), nullptr);
    cmd = path;
    g_free(path);
  }

  // Standard input is /dev/null: the program sees end of input at once.
  GPtr<GSubprocessLauncher> launcher(
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  g_subprocess_launcher_set_child_setup(launcher.get(), child_setup, GINT_TO_POINTER(::getpid()), nullptr);
  if (options.cwd) g_subprocess_launcher_set_cwd(launcher.get(), options.cwd->c_str());
  for (const auto& [k, v] : options.env) g_subprocess_launcher_setenv(launcher.get(), k.c_str(), v.c_str(), TRUE);

  std::vector<const gchar*> argv;
  argv.push_back(cmd.c_str());
  for (const auto& s : argv_in) argv.push_back(s.c_str());
  argv.push_back(nullptr);

  GError* raw_error = nullptr;
  GPtr<GSubprocess> proc(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
  ErrorPtr error(raw_error);
  if (!proc) throw std::runtime_error(spawn_error_text(error.get()));
  // No identifier once GLib's worker has already reaped a program that ended
  // at once: there is nothing left to end at a stop. (Never signal pid 0: that
  // is this process's own group.)
  const char* identifier = g_subprocess_get_identifier(proc.get());
  const pid_t pid = identifier ? static_cast<pid_t>(std::strtol(identifier, nullptr, 10)) : 0;
  struct Forget {
    Children& children;
    pid_t pid;
    bool added;
    ~Forget() {
      if (added) children.remove(pid);
    }
  } forget{children, pid, pid > 0 && children.add(pid)};
  if (pid > 0 && !forget.added) Children::end_group(pid, SIGKILL);  // started as the program stops

  // Reads both pipes together, so neither can fill up and stall the program,
  // and returns once it has exited. No time limit.
  GBytes* out_raw = nullptr;
  GBytes* err_raw = nullptr;
  raw_error = nullptr;
  gboolean ok = g_subprocess_communicate(proc.get(), nullptr, nullptr, &out_raw, &err_raw, &raw_error);
  BytesPtr out(out_raw), err(err_raw);
  error.reset(raw_error);
  if (!ok) {
    g_subprocess_wait(proc.get(), nullptr, nullptr);
    throw std::runtime_error(error ? error->message : "failed to read the program's output");
  }
  g_subprocess_wait(proc.get(), nullptr, nullptr);

  json result = json::object();
  if (g_subprocess_get_if_exited(proc.get())) {
    result["code"] = g_subprocess_get_exit_status(proc.get());
    result["signal"] = nullptr;
  } else {
    result["code"] = nullptr;
    result["signal"] = g_subprocess_get_if_signaled(proc.get()) ? json(g_subprocess_get_term_sig(proc.get())) : json(nullptr);
  }
  result["stdout"] = output_value(form, view(out.get()));
  result["stderr"] = output_value(form, view(err.get()));
  return Reply::ok(std::move(result));
}

class ShellPlugin final : public Plugin {
 public:
  ShellPlugin() : Plugin("shell") {
    // Holds its worker until the program ends.
    add("execute", Mode::Task, [this](CommandContext& ctx) { return execute(ctx, children_); });
    // Streaming a child's output needs an event channel to the page, which
    // this shell does not have.
    add("spawn", Mode::Task, [](CommandContext& ctx) -> Reply { return Reply::fail(errors::unsupported(ctx.command)); });
  }
  std::string startup_script() const override { return cairn::embedded::shell_js; }
  void stop() override { children_.stop(kProgramEndLimit); }

 private:
  Children children_;
};

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  auto fault = first_utf8_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " + std::to_string(fault->index);
}

std::unique_ptr<cairn::Plugin> make_shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace cairn::plugins
