/*
 * Builds the application context from constants generated at build time and from embedded asset
 * and icon data. Most fields are copied straight across. Three texts are parsed or checked on the
 * way: the development-server address, the version and the window pattern. If any of them fails,
 * required_value_failed throws std::runtime_error, so no partly built context is returned. The
 * capability is built last, because it copies the window pattern that was just checked.
 */
#include "context/build_context.hpp"

#include <stdexcept>
#include <string>

#include <glib.h>

#include "cairn/core/glob.hpp"
#include "context/embedded.hpp"
#include "context_data.hpp"  // generated

namespace halvorn {
namespace {

namespace gen = generated;

// Being noreturn lets callers such as parse_version end inside a catch block without a return.
[[noreturn]] void required_value_failed(const std::string& error) {
  throw std::runtime_error("a required value was an error: " + error);
}

// g_uri_parse only checks the address; the original text is returned unchanged. The message is
// copied before g_error_free releases it.
std::string parse_dev_url(std::string_view text) {
  const std::string url(text);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    const std::string message = error->message;
    g_error_free(error);
    required_value_failed("invalid development-server address \"" + url + "\": " + message);
  }
  g_uri_unref(uri);
  return url;
}

// Only std::invalid_argument is rewrapped; any other exception from SemVer::parse passes through
// as it is.
cairn::SemVer parse_version(std::string_view text) {
  try {
    return cairn::SemVer::parse(text);
  } catch (const std::invalid_argument& e) {
    required_value_failed(e.what());
  }
}

std::string parse_window_pattern(std::string_view text) {
  if (!cairn::glob::valid(text))
    required_value_failed("invalid window pattern \"" + std::string(text) + "\"");
  return std::string(text);
}

// Program breaks out of the switch to the shared return after it.
cairn::ScopeEntry scope_entry(const gen::ScopeEntryData& data) {
  switch (data.kind) {
    case gen::EntryKind::Path:
      return cairn::PathEntry{std::string(data.text)};
    case gen::EntryKind::Url:
      return cairn::UrlEntry{std::string(data.text)};
    case gen::EntryKind::Program:
      break;
  }
  return cairn::ProgramEntry{data.args, std::string(data.text), std::string(data.name), data.sidecar};
}

cairn::Scope scope(const gen::ScopeData& data) {
  cairn::Scope out;
  for (const auto& e : data.allow) out.allow.push_back(scope_entry(e));
  for (const auto& e : data.deny) out.deny.push_back(scope_entry(e));
  return out;
}

// Every grant copies the same local flag, remote pattern, single window pattern and webview
// patterns, and differs only in scope_id. Grants are grouped by command name, and each command's
// list keeps the row order.
cairn::Capability capability(const std::string& window_pattern) {
  cairn::Grant common;
  common.local = gen::kGrantLocal;
  common.remote_pattern = std::string(gen::kGrantRemotePattern);
  common.windows = {window_pattern};
  for (const auto& w : gen::kWebviewPatterns) common.webviews.emplace_back(w);

  const auto grants = [&](const auto& rows) {
    std::map<std::string, std::vector<cairn::Grant>> out;
    for (const auto& row : rows) {
      cairn::Grant grant = common;
      grant.scope_id = row.scope_id;
      out[std::string(row.command)].push_back(std::move(grant));
    }
    return out;
  };

  cairn::Capability cap;
  cap.allowed = grants(gen::kAllowed);
  cap.denied = grants(gen::kDenied);
  for (const auto& row : gen::kCommandScopes) cap.command_scopes.emplace(row.id, scope(row.scope));
  for (const auto& row : gen::kGlobalScopes) cap.global_scopes.emplace(std::string(row.module), scope(row.scope));
  return cap;
}

}  // namespace

cairn::Context build_context() {
  cairn::Context context;

  // Identity keeps the raw version text, while package gets the parsed SemVer of the same
  // constant.
  context.identity = {std::string(gen::kProductName), std::string(gen::kVersion), std::string(gen::kIdentifier),
                      std::string(gen::kPackageName)};
  context.windows = gen::window_configs();
  if (gen::kCsp) context.security.csp = std::string(*gen::kCsp);
  if (gen::kDevCsp) context.security.dev_csp = std::string(*gen::kDevCsp);
  context.build.frontend_dist = std::string(gen::kFrontendDist);
  context.build.dev_url = parse_dev_url(gen::kDevUrl);
  for (const auto& icon : gen::kBundleIcons) context.build.bundle_icons.emplace_back(icon);

  context.assets = {embedded::asset_entries, embedded::script_hashes};

  context.package = {std::string(gen::kProductName), parse_version(gen::kVersion), std::string(gen::kAuthors),
                     std::string(gen::kDescription), std::string(gen::kPackageName)};

  // The pattern must be stored before capability() copies it into every grant.
  context.window_pattern = parse_window_pattern(gen::kWindowPattern);
  context.capability = capability(context.window_pattern);

  context.default_window_icon = {embedded::kWindowIconWidth, embedded::kWindowIconHeight,
                                 embedded::window_icon_rgba};
  return context;
}

}  // namespace halvorn
