#include "src/api_key.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cairn/core/gobject.hpp"
#include "src/config_file.hpp"

namespace halvorn {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kEntry = "groq_api_key";
constexpr const char* kLabel = "Halvorn Calendar: chat service API key";
constexpr int kBusTimeoutMs = 5000;
// A stopped or wedged keyring daemon never answers (libsecret's own calls
// then wait 25 s each, a prompt for good); the page says so and asks again.
constexpr int kServiceLimitSeconds = 10;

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

// How the line ends: the program writes the file 0600, but one put there by
// hand may be another's that it cannot make private.
std::string readable_by(mode_t loose_mode) {
  if (!loose_mode) return "readable only by you";
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(loose_mode));
  return std::string("which others may read too (mode ") + mode + ")";
}

void warn_fallback_once(const std::string& path, mode_t loose_mode = 0) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fprintf(stderr, "halvorn: no secret service answered; the API key is kept in %s, %s\n", path.c_str(),
               readable_by(loose_mode).c_str());
}

// A service that answered and would not take the key (a locked collection,
// an unlock prompt dismissed): the key is kept in the file in its place.
void warn_refused_once(const std::string& path, const std::string& why, mode_t loose_mode = 0) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  std::fprintf(stderr, "halvorn: the secret service did not take the API key (%s); it is kept in %s, %s\n",
               why.c_str(), path.c_str(), readable_by(loose_mode).c_str());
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

// A key is a few dozen characters.
constexpr std::size_t kMaxKeyFileBytes = 4 * 1024;

struct KeyFile {
  std::string key;
  // The file's mode when others may still read it, 0 when only the user may.
  mode_t loose_mode = 0;
};

// The file's key, or nullopt when there is no file. A file that others may
// read is made the user's alone when it is the user's own; one that is not
// (a link to another's file) is left as it is and said to be readable.
std::optional<KeyFile> read_file(const std::string& path) {
  KeyFile file;
  try {
    auto text = read_config_file(path, kMaxKeyFileBytes, [&file](int fd, const struct stat& st) {
      if ((st.st_mode & 077) == 0) return;
      if (st.st_uid != geteuid() || fchmod(fd, st.st_mode & 0700) != 0) file.loose_mode = st.st_mode & 07777;
    });
    if (!text) return std::nullopt;
    // A key put there by hand often ends with a line end; the page trims a typed key the same way.
    const std::size_t first = text->find_first_not_of(" \t\r\n");
    if (first != std::string::npos) file.key = text->substr(first, text->find_last_not_of(" \t\r\n") - first + 1);
    std::fill(text->begin(), text->end(), '\0');
  } catch (const std::runtime_error& e) {
    throw KeyStoreError("the API key file " + path + " cannot be used (" + e.what() + ")");
  }
  return file;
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

// The page tells this failure from the others by its words: a key may be stored.
class NoAnswer : public KeyStoreError {
  using KeyStoreError::KeyStoreError;
};

[[noreturn]] void no_answer() {
  throw NoAnswer("the secret service did not answer within " + std::to_string(kServiceLimitSeconds) + " seconds");
}

// One libsecret call waited for on a context of this thread's own, as its
// sync form does, but cancelled once the limit has passed.
struct PendingCall {
  cairn::GPtr<GCancellable> cancellable{g_cancellable_new()};
  GMainContext* context = g_main_context_new();
  GAsyncResult* result = nullptr;
  int seconds = 0;
  ~PendingCall() {
    if (result) g_object_unref(result);
    g_main_context_unref(context);
  }
};

// Starts a call with (cancellable, callback, data) and gives its answer, or
// throws when the service did not answer in time. Only this cancels, so a
// cancelled answer is one that came too late.
template <class Start, class Finish>
auto in_time(Start start, Finish finish, GError** error) {
  auto* call = new PendingCall;
  g_main_context_push_thread_default(call->context);
  start(call->cancellable.get(), [](GObject*, GAsyncResult* result, gpointer data) {
    static_cast<PendingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
  }, call);
  GSource* ticks = g_timeout_source_new_seconds(1);
  g_source_set_callback(ticks, [](gpointer data) -> gboolean {
    auto* call = static_cast<PendingCall*>(data);
    if (++call->seconds == kServiceLimitSeconds) g_cancellable_cancel(call->cancellable.get());
    return G_SOURCE_CONTINUE;
  }, call, nullptr);
  g_source_attach(ticks, call->context);
  // A cancelled call answers at once; one that still does not a second later is left behind.
  while (!call->result && call->seconds <= kServiceLimitSeconds) g_main_context_iteration(call->context, TRUE);
  g_source_destroy(ticks);
  g_source_unref(ticks);
  g_main_context_pop_thread_default(call->context);
  if (!call->result) no_answer();  // its callback may still come, so the call is never freed
  auto value = finish(call->result, error);
  delete call;
  if (g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_clear_error(error);
    no_answer();
  }
  return value;
}

std::optional<std::string> lookup_secret() {
  GError* error = nullptr;
  gchar* secret = in_time(
      [](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_password_lookup(schema(), c, done, data, "entry", kEntry, nullptr);
      },
      secret_password_lookup_finish, &error);
  if (error) fail("could not read the API key from the secret service", error);
  if (!secret) return std::nullopt;
  std::string key = secret;
  secret_password_free(secret);
  return key;
}

// Whether the service holds the key in a collection that is locked: a lookup
// then gives nothing once the unlock prompt is dismissed or cannot be shown.
bool secret_locked() {
  GError* error = nullptr;
  GList* items = in_time(
      [](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        GHashTable* attributes = secret_attributes_build(schema(), "entry", kEntry, nullptr);
        secret_service_search(nullptr, schema(), attributes, SECRET_SEARCH_ALL, c, done, data);
        g_hash_table_unref(attributes);
      },
      [](GAsyncResult* result, GError** e) { return secret_service_search_finish(nullptr, result, e); }, &error);
  if (error) fail("could not read the API key from the secret service", error);
  bool locked = false;
  for (GList* item = items; item; item = item->next) locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

void store_secret(const std::string& key) {
  GError* error = nullptr;
  if (!in_time(
          [&key](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
            secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, kLabel, key.c_str(), c, done, data, "entry",
                                  kEntry, nullptr);
          },
          secret_password_store_finish, &error))
    fail("could not store the API key in the secret service", error);
}

void clear_secret() {
  GError* error = nullptr;
  in_time(
      [](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        secret_password_clear(schema(), c, done, data, "entry", kEntry, nullptr);
      },
      secret_password_clear_finish, &error);
  if (error) fail("could not remove the API key from the secret service", error);
}

// The service's copy becomes `key`; "" removes it.
void put_secret(const std::string& key) {
  if (key.empty())
    clear_secret();
  else
    store_secret(key);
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
  // An empty file holds no key (a touch, a restore cut short): it moves nothing.
  std::optional<KeyFile> kept = read_file(file);
  if (kept && kept->key.empty()) kept.reset();
  if (!secret_service_answers()) {
    if (!kept) return "";
    warn_fallback_once(file, kept->loose_mode);
    return kept->key;
  }
  // The file is written only while no service takes the key, so a key in it
  // is newer than the service's copy.
  if (kept) {
    try {
      store_secret(kept->key);
    } catch (const KeyStoreError& e) {
      // Refused or not answered: the key is used as it stands and stays in the file.
      warn_refused_once(file, e.what(), kept->loose_mode);
      return kept->key;
    }
    remove_file(file);
    return kept->key;
  }
  if (auto key = lookup_secret()) return *key;
  if (secret_locked()) throw KeyStoreError("the keyring is locked, and the API key kept there cannot be read until it is unlocked");
  return "";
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
  try {
    put_secret(key);
  } catch (const NoAnswer&) {
    throw;
  } catch (const KeyStoreError& refused) {
    // A removal it refused leaves its copy, so it is a failure: an empty file
    // stands for no key and would hide nothing.
    if (key.empty()) {
      remove_file(file);
      throw;
    }
    // A service that answers but will not take the key counts as none for it.
    try {
      write_file(config_dir_, file, key);
    } catch (const KeyStoreError& e) {
      throw KeyStoreError(std::string(refused.what()) + "; " + e.what());
    }
    return warn_refused_once(file, refused.what());
  }
  remove_file(file);
}

}  // namespace halvorn
