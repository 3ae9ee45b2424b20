#pragma once
// A private session bus with a secret service on it (gnome-keyring, with an
// unlocked test keyring), for tests of what the host keeps there. Everything
// lives under the test's home folder and ends with the object.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "src/process.hpp"

namespace halvorn::testing {

class SecretService {
 public:
  explicit SecretService(const TempHome& home) : home_(home) {
    runtime_ = home.root() + "/runtime";
    g_mkdir_with_parents(runtime_.c_str(), 0700);
    address_ = "unix:path=" + runtime_ + "/bus";

    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", ("--address=" + address_).c_str()},
                 G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    if (!bus_ || !wait_for(nullptr)) return;
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                     GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!keyring_) return;
    GOutputStream* in = g_subprocess_get_stdin_pipe(keyring_);
    g_output_stream_write_all(in, "test", 4, nullptr, nullptr, nullptr);  // the keyring's password
    g_output_stream_close(in, nullptr, nullptr);
    ready_ = wait_for("org.freedesktop.secrets");
  }
  ~SecretService() {
    resume();
    for (GSubprocess* p : {keyring_, bus_}) {
      if (!p) continue;
      g_subprocess_force_exit(p);
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
    }
  }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // What a program needs to find this bus.
  Headless::Env env() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"XDG_RUNTIME_DIR", runtime_}}; }

  // A keyring daemon that is stopped (SIGSTOP) keeps its name on the bus and answers nothing.
  void pause() { g_subprocess_send_signal(keyring_, SIGSTOP); }
  void resume() {
    if (keyring_) g_subprocess_send_signal(keyring_, SIGCONT);
  }

  // Locks the default collection, as a desktop does when the screen locks.
  bool lock() const {
    GDBusConnection* c = connect();
    if (!c) return false;
    GVariant* r = g_dbus_connection_call_sync(
        c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new_parsed("([objectpath '/org/freedesktop/secrets/collection/login'],)"), G_VARIANT_TYPE("(aoo)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(c);
    if (!r) return false;
    GVariantIter* locked = nullptr;
    g_variant_get(r, "(aoo)", &locked, nullptr);
    bool done = g_variant_iter_n_children(locked) == 1;
    g_variant_iter_free(locked);
    g_variant_unref(r);
    return done;
  }

  // The secret stored under the host's key entry, read back by secret-tool.
  std::optional<std::string> lookup() const {
    GSubprocess* p = spawn({"secret-tool", "lookup", "entry", "groq_api_key"},
                           GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!p) return std::nullopt;
    char* out = nullptr;
    g_subprocess_communicate_utf8(p, nullptr, nullptr, &out, nullptr, nullptr);
    bool found = g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
    std::string secret = out ? out : "";
    g_free(out);
    g_object_unref(p);
    if (!found) return std::nullopt;
    return secret;
  }

 private:
  GSubprocess* spawn(std::initializer_list<const char*> argv, GSubprocessFlags flags) const {
    GSubprocessLauncher* l = home_.launcher(flags, {"DISPLAY", "WAYLAND_DISPLAY"});
    g_subprocess_launcher_setenv(l, "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    g_subprocess_launcher_setenv(l, "XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
    std::vector<const char*> args(argv);
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* p = g_subprocess_launcher_spawnv(l, args.data(), &error);
    g_object_unref(l);
    if (!p) {
      ADD_FAILURE() << "cannot start " << args[0] << ": " << error->message;
      g_error_free(error);
    }
    return p;
  }

  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // Waits until the bus answers and, when `name` is given, until that name has an owner.
  bool wait_for(const char* name) const {
    for (int i = 0; i < 200; ++i) {
      GDBusConnection* c = connect();
      if (c) {
        bool owned = !name;
        if (name) {
          GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
          if (r) {
            gboolean b = FALSE;
            g_variant_get(r, "(b)", &b);
            owned = b;
            g_variant_unref(r);
          }
        }
        g_object_unref(c);
        if (owned) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the private bus " << (name ? std::string("has no ") + name : "did not start");
    return false;
  }

  const TempHome& home_;
  std::string runtime_, address_;
  GSubprocess* bus_ = nullptr;
  GSubprocess* keyring_ = nullptr;
  bool ready_ = false;
};

}  // namespace halvorn::testing
