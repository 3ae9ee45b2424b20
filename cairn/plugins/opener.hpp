#pragma once
// The opener plugin ("opener"): opens paths and addresses with the system's
// default handler, and shows items in the file manager. Its start-up script
// sends qualifying link clicks to open_url.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cairn/core/plugin.hpp"

namespace cairn::plugins {

// What the plugin asks of the desktop. Each returns the system's error text,
// or nullopt once the system has accepted the request.
struct OpenerBackend {
  // A file URI or an address, for its default application.
  std::function<std::optional<std::string>(const std::string& uri)> launch;
  // File URIs of existing items, to be shown selected in their folders.
  std::function<std::optional<std::string>(const std::vector<std::string>& uris)> reveal;
};

// GIO's default handlers, and the file manager over D-Bus for reveal.
OpenerBackend system_opener();

std::unique_ptr<Plugin> make_opener_plugin();
// With another backend: tests record what would have been opened.
std::unique_ptr<Plugin> make_opener_plugin(OpenerBackend backend);

}  // namespace cairn::plugins
