#include "src/api_key.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "cairn/core/gobject.hpp"

namespace halvorn {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kEntry = "groq_api_key";
constexpr const char* kLabel = "Halvorn Calendar: chat service API key";
constexpr int kBusTimeoutMs = 5000;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = "com.vantreel.halvorn-calendar.ApiKey";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

// Key files and the secret service are touched by one call at a time.
std::mutex& store_lock() {
  static std::mutex m;
  return m;
}

void warn_fallback_once(const std::string& path) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fprintf(stderr, "halvorn: no secret service answered; the API key is kept in %s, readable only by you\n",
               path.c_str());
}

[[noreturn]] void fail(const std::string& what, GError* error) {
  cairn::ErrorPtr owned(error);
  throw KeyStoreError(what + ": " + (error ? error->message : "unknown error"));
}

bool bus_says(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type, bool (*check)(GVariant*)) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  bool yes = check(reply);
  g_variant_unref(reply);
  return yes;
}

// --- the fallback file -----------------------------------------------------

std::optional<std::string> read_file(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      g_error_free(error);
      return std::nullopt;
    }
    fail("could not read the API key file", error);
  }
  std::string key(data, size);
  memset(data, 0, size);
  g_free(data);
  return key;
}

void write_file(const std::string& dir, const std::string& path, const std::string& key) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    throw KeyStoreError("could not create " + dir + ": " + g_strerror(errno));
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), key.data(), static_cast<gssize>(key.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error))
    fail("could not write the API key file", error);
}

void remove_file(const std::string& path) {
  if (g_unlink(path.c_str()) != 0 && errno != ENOENT)
    throw KeyStoreError("could not remove " + path + ": " + g_strerror(errno));
}

// --- the secret service ----------------------------------------------------

std::optional<std::string> lookup_secret() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "entry", kEntry, nullptr);
  if (error) fail("could not read the API key from the secret service", error);
  if (!secret) return std::nullopt;
  std::string key = secret;
  secret_password_free(secret);
  return key;
}

void store_secret(const std::string& key) {
  GError* error = nullptr;
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, key.c_str(), nullptr, &error, "entry",
                                  kEntry, nullptr))
    fail("could not store the API key in the secret service", error);
}

void clear_secret() {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "entry", kEntry, nullptr);
  if (error) fail("could not remove the API key from the secret service", error);
}

}  // namespace

bool secret_service_answers() {
  GError* error = nullptr;
  cairn::GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_error_free(error);
    return false;
  }
  // A bus that goes away later must not end the program.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  if (bus_says(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)", [](GVariant* r) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        return owned == TRUE;
      }))
    return true;
  return bus_says(bus.get(), "ListActivatableNames", nullptr, "(as)", [](GVariant* r) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(r, "(as)", &names);
    while (!found && g_variant_iter_next(names, "&s", &name)) found = std::strcmp(name, kSecretsName) == 0;
    g_variant_iter_free(names);
    return found;
  });
}

ApiKeyStore::ApiKeyStore(std::string config_dir) : config_dir_(std::move(config_dir)) {}

std::string ApiKeyStore::load() const {
  std::lock_guard lock(store_lock());
  const std::string file = fallback_path();
  if (!secret_service_answers()) {
    auto key = read_file(file);
    if (!key) return "";
    warn_fallback_once(file);
    return *key;
  }
  // The file is written only while no service answers, so a key in it is
  // newer than the service's copy.
  if (auto key = read_file(file)) {
    if (key->empty())
      clear_secret();
    else
      store_secret(*key);
    remove_file(file);
    return *key;
  }
  return lookup_secret().value_or("");
}

void ApiKeyStore::store(const std::string& key) const {
  std::lock_guard lock(store_lock());
  const std::string file = fallback_path();
  if (!secret_service_answers()) {
    if (key.empty()) return remove_file(file);
    try {
      write_file(config_dir_, file, key);
    } catch (const KeyStoreError& e) {
      // The page tells the user; the log must not claim the key was kept.
      std::fprintf(stderr, "halvorn: no secret service answered and the API key could not be written: %s\n", e.what());
      throw;
    }
    return warn_fallback_once(file);
  }
  if (key.empty())
    clear_secret();
  else
    store_secret(key);
  remove_file(file);
}

}  // namespace halvorn
