// The application context as build_context returns it.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "context/build_context.hpp"
#include "context/embedded.hpp"

namespace {

// Checks the context that halvorn::build_context returns: its identity, package data, its one
// window, its security and build settings, and that assets and the default window icon point at
// the embedded arrays instead of holding copies. The context is built once into this
// function-local static. Every test in the file reads that same instance through context(), so
// nothing is rebuilt between tests.
const cairn::Context& context() {
  static const cairn::Context built = halvorn::build_context();
  return built;
}

TEST(BuildContext, CarriesTheApplicationIdentity) {
  const auto& id = context().identity;
  EXPECT_EQ(id.product_name, "Halvorn Calendar");
  EXPECT_EQ(id.version, "0.1.0");
  EXPECT_EQ(id.identifier, "com.vantreel.halvorn-calendar");
  EXPECT_EQ(id.package_name, "tessivar-temp");
}

TEST(BuildContext, PackageInformationHoldsTheParsedVersion) {
  const auto& package = context().package;
  EXPECT_EQ(package.name, "Halvorn Calendar");
  EXPECT_EQ(package.version, (cairn::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.description, "A Cairn App");
  // "A Cairn App" is 11 characters, so the size check rules out trailing characters or NULs that
  // an equality check on the text alone could hide.
  EXPECT_EQ(package.description.size(), 11u);
  EXPECT_EQ(package.crate_name, "tessivar-temp");
}

TEST(BuildContext, OpensOneWindowThatDiffersFromTheDefaultsOnlyInItsTitle) {
  ASSERT_EQ(context().windows.size(), 1u);
  const auto& w = context().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Halvorn Calendar");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  // Each of these must convert to false: no fixed position and no centring.
  EXPECT_FALSE(w.x || w.y || w.center);
  EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.visible && w.focus && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.use_https_scheme || w.javascript_disabled);

  // Every option but the title is what the shell gives an absent key.
  cairn::WindowConfig expected;
  expected.title = "Halvorn Calendar";
  // Comparing the whole struct against a default-built one also covers every field that the checks
  // above do not name. That includes any field added to WindowConfig later.
  EXPECT_EQ(w, expected);
}

TEST(BuildContext, SecurityAndBuildSettings) {
  const auto& c = context();
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_EQ(c.build.frontend_dist, "../dist");

  // The dev URL is parsed with GLib instead of compared as text, so only the scheme and host are
  // fixed, and the port or path may change without failing the test.
  GUri* uri = g_uri_parse(c.build.dev_url.c_str(), G_URI_FLAGS_NONE, nullptr);
  ASSERT_NE(uri, nullptr) << c.build.dev_url;
  EXPECT_STREQ(g_uri_get_scheme(uri), "http");
  EXPECT_STREQ(g_uri_get_host(uri), "localhost");
  g_uri_unref(uri);

  EXPECT_EQ(c.build.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.window_pattern, "main");
}

TEST(BuildContext, RefersToTheEmbeddedDataWithoutCopyingIt) {
  const auto& c = context();
  // Equal data() pointers show that the context views the embedded arrays, because a copy would
  // sit at a different address.
  EXPECT_EQ(c.assets.entries.data(), halvorn::embedded::asset_entries.data());
  EXPECT_EQ(c.assets.entries.size(), halvorn::embedded::asset_entries.size());
  EXPECT_EQ(c.assets.script_hashes.data(), halvorn::embedded::script_hashes.data());
  EXPECT_EQ(c.default_window_icon.rgba.data(), halvorn::embedded::window_icon_rgba.data());
  EXPECT_EQ(c.default_window_icon.width, 32u);
  EXPECT_EQ(c.default_window_icon.height, 32u);
  // 4096 bytes is 32 × 32 pixels × 4 RGBA bytes.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
}

}  // namespace
