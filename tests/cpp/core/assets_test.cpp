#include "cairn/core/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cairn/core/log.hpp"

namespace {

using cairn::AssetEntry;
using cairn::AssetTable;
using cairn::ServedAsset;

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table like the real one: the page, a script under /assets/, a page
// named without its extension, and a name that needs percent-decoding.
struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<AssetEntry> entries;
  AssetTable table;

  explicit Fixture(bool with_index = true) {
    if (with_index) add("/index.html", "<!doctype html><title>Halvorn Calendar</title>");
    add("/assets/index-DOOGgkPs.js", std::string(5000, 'x') + "export{}");
    add("/about.html", "<p>about</p>");
    add("/with space.svg", "<svg/>");
    for (const auto& [path, bytes] : files) entries.push_back(AssetEntry{path, bytes.data(), bytes.size()});
    table.entries = entries;
  }
  void add(const std::string& path, const std::string& text) { files.emplace_back(path, compress(text)); }
};

struct Recorded {
  cairn::log::Level level;
  std::string target, message;
};

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cairn::log::set_sink(
        [this](cairn::log::Level level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(target), std::string(message)});
        },
        cairn::log::Level::Debug);
  }
  void TearDown() override { cairn::log::set_sink(nullptr); }

  std::string served(const AssetTable& table, std::string_view request) {
    auto result = cairn::serve_asset(table, request);
    if (auto* error = std::get_if<cairn::AssetError>(&result)) return "error: " + error->message;
    return std::get<ServedAsset>(result).path;
  }

  std::mutex mutex_;
  std::vector<Recorded> lines_;
};

TEST_F(AssetsTest, LookupWithFallbacks) {
  Fixture f;
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/index-DOOGgkPs.js", "/assets/index-DOOGgkPs.js"},
      {"/assets/index-DOOGgkPs.js/", "/assets/index-DOOGgkPs.js"},
      {"/ASSETS/INDEX-DOOGGKPS.JS", "/index.html"},  // exact keys only
      {"/about", "/about.html"},
      {"/calendar", "/index.html"},
      {"/with%20space.svg", "/with space.svg"},
  };
  for (const auto& [request, key] : cases) EXPECT_EQ(served(f.table, request), key) << request;
}

TEST_F(AssetsTest, ServesThePlainBytesWithTheirType) {
  Fixture f;
  auto result = cairn::serve_asset(f.table, "/assets/index-DOOGgkPs.js");
  const auto& asset = std::get<ServedAsset>(result);
  EXPECT_EQ(std::string(asset.bytes.begin(), asset.bytes.end()), std::string(5000, 'x') + "export{}");
  EXPECT_EQ(asset.mime_type, "text/javascript");
  EXPECT_EQ(std::get<ServedAsset>(cairn::serve_asset(f.table, "/")).mime_type, "text/html");
  EXPECT_TRUE(lines_.empty());  // found at once: nothing logged
}

TEST_F(AssetsTest, FallbackLinesNameThePathWithoutItsSlash) {
  Fixture f;
  EXPECT_EQ(served(f.table, "/calendar"), "/index.html");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].message, "Asset `calendar` not found; fallback to calendar.html");
  EXPECT_EQ(lines_[1].message, "Asset `calendar` not found; fallback to index.html");
  for (const auto& l : lines_) {
    EXPECT_EQ(l.level, cairn::log::Level::Debug);
    EXPECT_EQ(l.target, cairn::kAssetLogTarget);
  }
}

TEST_F(AssetsTest, NotFoundIsAnErrorAndLogged) {
  Fixture f(/*with_index=*/false);
  EXPECT_EQ(served(f.table, "/calendar"), "error: asset not found: calendar");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2].level, cairn::log::Level::Error);
  EXPECT_EQ(lines_[2].message, "asset not found: calendar");
}

TEST_F(AssetsTest, InvalidUtf8BecomesReplacementCharacter) {
  Fixture f;
  served(f.table, "/a%FFb");
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_[0].message, "Asset `a\xEF\xBF\xBD" "b` not found; fallback to a\xEF\xBF\xBD" "b.html");
}

TEST_F(AssetsTest, NothingIsLoggedWithoutSinkOrAtInfo) {
  Fixture f;
  cairn::log::set_sink(
      [this](cairn::log::Level level, std::string_view target, std::string_view message) {
        lines_.push_back({level, std::string(target), std::string(message)});
      },
      cairn::log::Level::Info);
  served(f.table, "/calendar");
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(cairn::log::enabled(cairn::log::Level::Debug));
  cairn::log::set_sink(nullptr);
  EXPECT_FALSE(cairn::log::enabled(cairn::log::Level::Error));
}

TEST(BrotliTest, CorruptStreamsAreRefused) {
  auto good = compress("hello, calendar");
  EXPECT_EQ(cairn::brotli_decompress(good.data(), good.size()),
            std::vector<std::uint8_t>(std::begin("hello, calendar"), std::end("hello, calendar") - 1));
  EXPECT_THROW(cairn::brotli_decompress(good.data(), good.size() - 3), std::runtime_error);
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_THROW(cairn::brotli_decompress(junk, sizeof junk), std::runtime_error);
}

TEST(MimeTest, KnownKindsAndFallback) {
  EXPECT_EQ(cairn::mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(cairn::mime_type_for("/a.mjs"), "text/javascript");
  EXPECT_EQ(cairn::mime_type_for("/a.CSS"), "text/css");
  EXPECT_EQ(cairn::mime_type_for("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(cairn::mime_type_for("/f.woff2"), "font/woff2");
  EXPECT_EQ(cairn::mime_type_for("/data.bin"), "application/octet-stream");
  EXPECT_EQ(cairn::mime_type_for("/dir.d/noext"), "application/octet-stream");
}

}  // namespace
