#include "cairn/plugins/os.hpp"

#include <glib.h>
#include <sys/utsname.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "cairn/core/text.hpp"

namespace cairn::embedded {
extern const char* const os_js;
}

namespace cairn::plugins {

namespace {

// The distribution's version ("12" on Debian 12), as the system's own
// version text; rolling releases have none, so the kernel release stands in.
std::string system_version() {
  if (gchar* id = g_get_os_info(G_OS_INFO_KEY_VERSION_ID)) {
    std::string out = text::lossy_utf8(id);
    g_free(id);
    if (!out.empty()) return out;
  }
  struct utsname u {};
  if (uname(&u) == 0) return text::lossy_utf8(u.release);
  return "unknown";
}

// The architecture this program was built for, in the usual short names.
std::string architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  struct utsname u {};
  return uname(&u) == 0 ? text::lossy_utf8(u.machine) : "unknown";
#endif
}

// The user's language as a BCP 47 tag ("en_US.UTF-8" -> "en-US"), or null
// when only the C locale is set.
json locale() {
  const gchar* const* names = g_get_language_names();
  if (!names || !names[0]) return nullptr;
  std::string name = names[0];
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return nullptr;
  for (char& c : name)
    if (c == '_') c = '-';
  return text::lossy_utf8(name.c_str());
}

std::string fill_script(const json& values) {
  static constexpr std::string_view kMarker = "/*CAIRN_OS_VALUES*/{}";
  std::string script = cairn::embedded::os_js;
  auto at = script.find(kMarker);
  if (at == std::string::npos) throw std::logic_error("os.js lacks its values marker");
  script.replace(at, kMarker.size(), values.dump(-1, ' ', false, json::error_handler_t::replace));
  return script;
}

class OsPlugin final : public Plugin {
 public:
  OsPlugin() : Plugin("os"), values_(os_values()), script_(fill_script(values_)) {
    for (const char* key : {"arch", "exe_extension", "family", "os_type", "platform", "version"}) {
      std::string k = key;
      add(k, Mode::AtOnce, [this, k](CommandContext&) { return Reply::ok(values_.at(k)); });
    }
    add("locale", Mode::AtOnce, [](CommandContext&) { return Reply::ok(locale()); });
  }
  std::string startup_script() const override { return script_; }

 private:
  const json values_;  // read once, the same for every page load
  const std::string script_;
};

}  // namespace

json os_values() {
  json v = json::object();
  v["eol"] = "\n";
  v["os_type"] = "linux";
  v["platform"] = "linux";
  v["family"] = "unix";
  v["version"] = system_version();
  v["arch"] = architecture();
  v["exe_extension"] = "";
  return v;
}

std::unique_ptr<cairn::Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace cairn::plugins
