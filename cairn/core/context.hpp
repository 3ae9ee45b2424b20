#pragma once
// The application context: everything the shell knows about the program
// before it runs. Built once, read-only afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cairn/core/assets.hpp"
#include "cairn/core/capability.hpp"

namespace cairn {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  // Throws std::invalid_argument with the parse error.
  static SemVer parse(std::string_view text);
  bool operator==(const SemVer&) const = default;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  bool create = true;
  double width = 800, height = 600;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, visible = true, focus = true, focusable = true;
  bool decorations = true, transparent = false, shadow = true;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool visible_on_all_workspaces = false, content_protected = false;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, incognito = false;
  bool use_https_scheme = false, javascript_disabled = false;
  bool operator==(const WindowConfig&) const = default;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none
  std::optional<std::string> dev_csp;
};

struct BuildConfig {
  std::string frontend_dist;
  std::string dev_url;  // parsed as a URL while the context is built
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // package name
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4, straight alpha
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  PackageInfo package;
  AssetTable assets;
  Icon default_window_icon;
  Capability capability;
  std::string window_pattern = "main";
};

// The installer kind the packaging marker names ("nsis", "msi", ... or unknown).
std::string bundle_type();

}  // namespace cairn
