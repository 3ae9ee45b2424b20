#include "cairn/gtk/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cairn/core/gobject.hpp"
#include "cairn/core/paths.hpp"
#include "cairn/gtk/dialogs.hpp"

namespace cairn::gtk {

namespace {

constexpr const char* kLockFile = "instance.lock";
// The first start takes its bus name right after its lock; a second start
// that finds the lock held gives it this long to appear.
constexpr gint64 kNameWait = 2 * G_USEC_PER_SEC;

void say(const std::string& line) { std::fprintf(stderr, "cairn: %s\n", line.c_str()); }

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Without a named bus GLib would start one of its own for the X display, and
// it would outlive this program; a start with no bus around uses none.
GPtr<GDBusConnection> session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  if (!(address && *address) && !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return nullptr;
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
bool activate_primary(GtkApplication* app) {
  if (!g_application_get_is_remote(G_APPLICATION(app))) return false;
  // Sends the activation and flushes the bus; as a remote it returns at once.
  char* argv[] = {const_cast<char*>(g_get_prgname()), nullptr};
  return g_application_run(G_APPLICATION(app), 1, argv) == 0;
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
  return activate_primary(app.get());
}

// Registers the name for a start that goes on; nullptr when there is no bus.
// The result is remote when another program has the name.
GPtr<GtkApplication> register_name(const std::string& name) {
  GPtr<GDBusConnection> bus = session_bus();  // kept for the registration, which shares it
  if (!bus) return nullptr;
  GPtr<GtkApplication> app = adopt(gtk_application_new(name.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app.get()), nullptr, &error)) {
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

LockAttempt InstanceLock::take(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return {Outcome::Unavailable, std::nullopt, "cannot create " + folder + ": " + g_strerror(errno)};
  }
  const std::string path = folder + "/" + kLockFile;
  // Close-on-exec: a program started from here (a copy that outlives a
  // killed window) must not keep the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {Outcome::Unavailable, std::nullopt, "cannot open " + path + ": " + g_strerror(errno)};
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {Outcome::Taken, InstanceLock(fd), {}};
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return {Outcome::Held, std::nullopt, {}};
  return {Outcome::Unavailable, std::nullopt, "cannot lock " + path + ": " + g_strerror(error)};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string instance_bus_name(const std::string& identifier, const std::string& folder,
                              const std::string& default_folder) {
  if (folder == default_folder) return identifier;
  GChars digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1));
  // An element of a bus name may not start with a digit.
  return identifier + ".f" + std::string(digest.get(), 16);
}

Instance::Instance(std::optional<InstanceLock> lock, GtkApplication* app) : lock_(std::move(lock)), app_(app) {
  if (!app_) return;
  handler_ = g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                                auto* instance = static_cast<Instance*>(self);
                                if (instance->activate_) instance->activate_();
                              }),
                              this);
}

Instance::~Instance() {
  if (!app_) return;
  g_signal_handler_disconnect(app_, handler_);
  g_object_unref(app_);
}

std::variant<std::unique_ptr<Instance>, AlreadyRunning> claim_instance(const std::string& identifier,
                                                                       const std::string& product_name) {
  const Paths paths(identifier);
  const std::string folder = paths.app_config();
  LockAttempt attempt = InstanceLock::take(folder);
  const std::string default_folder = std::string(g_get_home_dir()) + "/.config/" + identifier;
  const std::string name = instance_bus_name(identifier, real_path(folder), real_path(default_folder));

  if (attempt.outcome == InstanceLock::Outcome::Held) {
    if (hand_over(name)) return AlreadyRunning{0};
    tell_already_running(product_name);
    return AlreadyRunning{kAlreadyRunningExit};
  }
  if (attempt.outcome == InstanceLock::Outcome::Unavailable) say(attempt.error + "; starting without the lock");

  GPtr<GtkApplication> app = register_name(name);
  if (app && g_application_get_is_remote(G_APPLICATION(app.get()))) {
    // Without the lock to judge by, the bus is all there is.
    if (!attempt.lock && activate_primary(app.get())) return AlreadyRunning{0};
    say(name + " is held on the session bus by a program without the lock; going on without it");
    app.reset();
  }
  return std::make_unique<Instance>(std::move(attempt.lock), app.release());
}

}  // namespace cairn::gtk
