#include "cairn/gtk/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "cairn/core/paths.hpp"
#include "cairn/core/stop.hpp"
#include "cairn/gtk/dialogs.hpp"

namespace cairn::gtk {

namespace {

// The first start takes its bus name right after its lock; a second start
// that finds the lock held gives it this long to appear.
constexpr gint64 kNameWait = 2 * G_USEC_PER_SEC;
// A start that finds its folders held by a program that is stopping gives it
// the longest a stop takes, and the exit's own handlers (WebKit's among them)
// a margin past that, to end.
constexpr gint64 kStopWait = std::chrono::microseconds(kLongestStop).count() + 2 * G_USEC_PER_SEC;
// How often it looks meanwhile.
constexpr gulong kLookAgainUs = 50 * 1000;

void say(const std::string& line) { std::fprintf(stderr, "cairn: %s\n", line.c_str()); }

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The longest a start waits for the session bus to answer.
constexpr int kBusAnswerLimitMs = 2000;
// After the limit, how long a cancelled probe may take to wind down.
constexpr int kProbeGraceMs = 250;
// A bus address every library fails to reach at once (not a socket).
constexpr const char* kNoBusAddress = "unix:path=/dev/null";

// Without a named bus GLib would start one of its own for the X display, and
// it would outlive this program; a start with no bus around uses none.
bool session_bus_named() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  return (address && *address) || g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

GPtr<GDBusConnection> session_bus() {
  if (!session_bus_named()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) g_error_free(error);
  return adopt(bus);
}

bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Activates the program that has the name, through a registered remote `app`.
bool activate_primary(GApplication* app) {
  if (!g_application_get_is_remote(app)) return false;
  // Sends the activation and flushes the bus; as a remote it returns at once.
  char* argv[] = {const_cast<char*>(g_get_prgname()), nullptr};
  return g_application_run(app, 1, argv) == 0;
}

// Returns once the program on `name` has taken every call this process sent
// it so far: the bus keeps a sender's calls in order, and the program answers
// its properties on the same thread, in the same order, as its activations.
void wait_until_seen(GDBusConnection* bus, const std::string& name, GApplication* app) {
  const char* path = g_application_get_dbus_object_path(app);
  if (!path) return;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path, "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", "org.gtk.Application"), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

// Activates the first start through the bus. A launcher never takes the name
// itself, and its activation carries the desktop's start-up id, so the first
// window may come to the front.
bool hand_over(const std::string& name) {
  GPtr<GDBusConnection> bus = session_bus();
  if (!bus) return false;
  for (const gint64 until = g_get_monotonic_time() + kNameWait; !name_has_owner(bus.get(), name);) {
    if (g_get_monotonic_time() > until) return false;
    g_usleep(50 * 1000);
  }
  GPtr<GtkApplication> app = adopt(gtk_application_new(name.c_str(), G_APPLICATION_IS_LAUNCHER));
  GError* error = nullptr;
  // Fails when nobody answers on the name.
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, &error)) {
    say("cannot reach the running program on the session bus: " + std::string(error->message));
    g_error_free(error);
    return false;
  }
  if (!activate_primary(G_APPLICATION(app.get()))) return false;
  // Its stop may have begun just before; the caller then looks again.
  wait_until_seen(bus.get(), name, G_APPLICATION(app.get()));
  return true;
}

// Registers the name for a start that goes on; nullptr when there is no bus.
// The result is remote when another program has the name. Only one
// GtkApplication registers per process (a second one fails), so further names
// are plain: they present the window alike, without the launcher's start-up id.
GPtr<GApplication> register_name(GDBusConnection* bus, const std::string& name, bool first) {
  if (!bus) return nullptr;
  GPtr<GApplication> app = adopt(first ? G_APPLICATION(gtk_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS))
                                       : g_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GError* error = nullptr;
  if (!g_application_register(app.get(), nullptr, &error)) {
    say("cannot take " + name + " on the session bus: " + std::string(error->message));
    g_error_free(error);
    return nullptr;
  }
  return app;
}

void tell_already_running(const std::string& product_name) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  show_message_box(nullptr, GTK_MESSAGE_INFO, product_name, product_name + " is already running.",
                   [loop] { g_main_loop_quit(loop); });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace

SessionBus probe_session_bus(int limit_ms) {
  if (!session_bus_named()) return SessionBus::Absent;
  GError* error = nullptr;
  GChars address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) {
    g_error_free(error);
    return SessionBus::Absent;
  }
  // On the heap: an attempt that does not wind down in its grace is left
  // behind with it, never to be finished.
  struct Probe {
    bool done = false;
    bool answered = false;
  };
  auto* probe = new Probe;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancel = g_cancellable_new();
  // A message-bus connection is ready once the bus has answered its Hello.
  g_dbus_connection_new_for_address(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        GPtr<GDBusConnection> bus = adopt(g_dbus_connection_new_for_address_finish(result, nullptr));
        p->answered = bus != nullptr;
        if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        p->done = true;
      },
      probe);
  const auto wait = [&](int ms) {
    bool over = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(timer, +[](gpointer flag) {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &over, nullptr);
    g_source_attach(timer, context);
    while (!probe->done && !over) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  };
  wait(limit_ms);
  const bool in_time = probe->done;
  if (!in_time) {
    g_cancellable_cancel(cancel);
    wait(kProbeGraceMs);
  }
  g_main_context_pop_thread_default(context);
  g_object_unref(cancel);
  const SessionBus outcome = !in_time          ? SessionBus::Silent
                             : probe->answered ? SessionBus::Answering
                                               : SessionBus::Absent;
  if (probe->done) {
    delete probe;
    g_main_context_unref(context);
  }
  return outcome;
}

void avoid_a_silent_session_bus() {
  if (probe_session_bus(kBusAnswerLimitMs) != SessionBus::Silent) return;
  g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress, TRUE);
  say("the session bus did not answer within " + std::to_string(kBusAnswerLimitMs / 1000) +
      " s; going on without it");
}

namespace {

int flock_now(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether the program holding `fd`'s lock has turned it shared (see share()).
bool held_by_a_stopping_program(int fd) { return flock_now(fd, LOCK_SH) == 0; }

}  // namespace

int InstanceLock::lock_now(int fd) { return flock_now(fd, LOCK_EX); }

bool InstanceLock::share() {
  bool all = true;
  for (const int fd : fds_) all = flock_now(fd, LOCK_SH) == 0 && all;
  return all;
}

LockAttempt InstanceLock::take(const std::vector<std::string>& folders, const std::vector<std::string>& earlier_files,
                               LockCall lock) {
  struct Folder {
    const std::string* path;
    int fd;
    struct stat st;
  };
  std::vector<Folder> opened;
  std::string error;
  const auto note = [&error](const std::string& why) { error += (error.empty() ? "" : "; ") + why; };
  for (const std::string& path : folders) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
      note("cannot create " + path + ": " + g_strerror(errno));
      continue;
    }
    // Read-only needs no write access; close-on-exec, so a program started
    // from here (a copy that outlives a killed window) does not keep the lock.
    Folder f{&path, ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), {}};
    if (f.fd < 0 || ::fstat(f.fd, &f.st) != 0) {
      note("cannot open " + path + ": " + g_strerror(errno));
      if (f.fd >= 0) ::close(f.fd);
      continue;
    }
    // One folder reached twice (the same path, a link, XDG_DATA_HOME equal to
    // XDG_CONFIG_HOME): a second lock on it would be refused by the first.
    const bool again = std::any_of(opened.begin(), opened.end(), [&f](const Folder& o) {
      return o.st.st_dev == f.st.st_dev && o.st.st_ino == f.st.st_ino;
    });
    if (again) {
      ::close(f.fd);
    } else {
      opened.push_back(f);
    }
  }
  std::sort(opened.begin(), opened.end(), [](const Folder& a, const Folder& b) {
    return std::tie(a.st.st_dev, a.st.st_ino) < std::tie(b.st.st_dev, b.st.st_ino);
  });

  std::vector<int> locked;
  const auto release = [&] {
    for (const int fd : locked) ::close(fd);
    for (const Folder& f : opened) {
      if (f.fd >= 0) ::close(f.fd);
    }
  };
  std::vector<struct stat> lock_files;  // locked in place of their folders
  for (Folder& f : opened) {
    std::string what = *f.path;
    int why = lock(f.fd);
    if (why != 0 && why != EWOULDBLOCK) {
      // The file system's refusal, not another program's.
      const std::string file = *f.path + "/" + kLockFile;
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        note("cannot lock " + what + ": " + g_strerror(why) + ", nor open " + file + ": " + g_strerror(errno));
        if (fd >= 0) ::close(fd);
        ::close(std::exchange(f.fd, -1));
        continue;
      }
      ::close(std::exchange(f.fd, fd));
      what = file;
      why = lock(f.fd);
      if (why == 0) lock_files.push_back(st);
    }
    if (why == 0) {
      locked.push_back(std::exchange(f.fd, -1));
      continue;
    }
    if (why == EWOULDBLOCK) {
      const std::string held = *f.path;
      const bool stopping = held_by_a_stopping_program(f.fd);
      release();
      return {Outcome::Held, std::nullopt, held, stopping, {}};
    }
    note("cannot lock " + what + ": " + g_strerror(why));
    ::close(std::exchange(f.fd, -1));
  }
  // Taken after the folders: an earlier version takes only its file, so no
  // two programs wait on each other in opposite order.
  for (const std::string& path : earlier_files) {
    // One this start holds already: a second descriptor's lock would be
    // refused by the first (and its close could drop a record lock).
    struct stat st {};
    const bool ours = ::stat(path.c_str(), &st) == 0 &&
                      std::any_of(lock_files.begin(), lock_files.end(), [&st](const struct stat& l) {
                        return l.st_dev == st.st_dev && l.st_ino == st.st_ino;
                      });
    if (ours) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // none there, or none that version could have held
    const int why = lock(fd);
    if (why == 0) {
      locked.push_back(fd);
      continue;
    }
    if (why == EWOULDBLOCK) {
      const bool stopping = held_by_a_stopping_program(fd);
      ::close(fd);
      GChars folder(g_path_get_dirname(path.c_str()));
      release();
      return {Outcome::Held, std::nullopt, folder.get(), stopping, {}};
    }
    ::close(fd);
  }
  if (locked.empty()) return {Outcome::Unavailable, std::nullopt, {}, false, error};
  return {Outcome::Taken, InstanceLock(std::move(locked)), {}, false, error};
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    for (const int fd : fds_) ::close(fd);
    fds_ = std::exchange(other.fds_, {});
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  for (const int fd : fds_) ::close(fd);
}

std::string instance_bus_name(const std::string& identifier, const std::string& folder,
                              const std::string& default_folder) {
  if (folder == default_folder) return identifier;
  GChars digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1));
  // An element of a bus name may not start with a digit.
  return identifier + ".f" + std::string(digest.get(), 16);
}

Instance::Instance(std::optional<InstanceLock> lock, std::vector<GPtr<GApplication>> apps)
    : lock_(std::move(lock)), apps_(std::move(apps)) {
  for (const GPtr<GApplication>& app : apps_) {
    handlers_.push_back(g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                                           auto* instance = static_cast<Instance*>(self);
                                           if (instance->activate_ && !instance->stopping_) instance->activate_();
                                         }),
                                         this));
  }
}

Instance::~Instance() {
  for (std::size_t i = 0; i < apps_.size(); ++i) g_signal_handler_disconnect(apps_[i].get(), handlers_[i]);
}

void Instance::stopping() {
  if (stopping_) return;
  stopping_ = true;
  // The locks first: a start that then finds a name gone finds them shared.
  if (lock_ && !lock_->share()) say("another start took this program's folders as its stop began");
  for (const GPtr<GApplication>& app : apps_) {
    GDBusConnection* bus = g_application_get_dbus_connection(app.get());
    if (!bus) continue;
    // Sent, not waited for: the stop does not hang on the bus.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", g_application_get_application_id(app.get())), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
}

std::variant<std::unique_ptr<Instance>, AlreadyRunning> claim_instance(const std::string& identifier,
                                                                       const std::string& product_name) {
  const Paths paths(identifier);
  // The database lives in the config folder; the page's stored state and the
  // backups in the data folder. A program on either one is this program.
  const std::vector<std::string> folders = {paths.app_config(), paths.app_data(), paths.webview_profile()};
  // An earlier version claimed the config folder by a lock on this file alone;
  // it may still be running while this one starts.
  const auto take = [&] { return InstanceLock::take(folders, {paths.app_config() + "/" + InstanceLock::kLockFile}); };
  LockAttempt attempt = take();
  const std::string default_folder = real_path(std::string(g_get_home_dir()) + "/.config/" + identifier);
  const auto name_of = [&](const std::string& folder) {
    return instance_bus_name(identifier, real_path(folder), default_folder);
  };

  const gint64 began = g_get_monotonic_time();
  bool told_waiting = false;
  while (attempt.outcome == InstanceLock::Outcome::Held) {
    if (!attempt.stopping) {
      const bool handed = hand_over(name_of(attempt.held));
      // Its stop may have begun meanwhile: then its name is gone, or it has
      // ignored the hand-over, and its locks say so.
      attempt = take();
      if (attempt.outcome == InstanceLock::Outcome::Held && !attempt.stopping) {
        if (handed) return AlreadyRunning{0};
        tell_already_running(product_name);
        return AlreadyRunning{kAlreadyRunningExit};
      }
      continue;
    }
    if (!told_waiting) {
      say("the program on " + attempt.held + " is stopping; this start goes on once it has ended");
      told_waiting = true;
    }
    if (g_get_monotonic_time() - began > kStopWait) {
      say("the program on " + attempt.held + " has not ended within " + std::to_string(kStopWait / G_USEC_PER_SEC) +
          " s");
      tell_already_running(product_name);
      return AlreadyRunning{kAlreadyRunningExit};
    }
    g_usleep(kLookAgainUs);
    attempt = take();
  }
  if (!attempt.error.empty()) {
    say(attempt.error + (attempt.lock ? "; going on with the other folders' lock" : "; starting without the lock"));
  }

  // A name for each folder, so a later start on either one finds this one.
  std::vector<std::string> names;
  for (const std::string& folder : folders) {
    std::string name = name_of(folder);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  GPtr<GDBusConnection> bus = session_bus();  // kept for the registrations, which share it
  std::vector<GPtr<GApplication>> apps;
  for (const std::string& name : names) {
    GPtr<GApplication> app = register_name(bus.get(), name, name == names.front());
    if (app && g_application_get_is_remote(app.get())) {
      // Without the lock to judge by, the bus is all there is.
      if (!attempt.lock && activate_primary(app.get())) return AlreadyRunning{0};
      say(name + " is held on the session bus by a program without the lock; going on without it");
      app.reset();
    }
    if (app) apps.push_back(std::move(app));
  }
  return std::make_unique<Instance>(std::move(attempt.lock), std::move(apps));
}

}  // namespace cairn::gtk
