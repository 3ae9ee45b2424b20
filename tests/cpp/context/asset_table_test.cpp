// The embedded asset table against the dist folder it was packed from, and
// the shell's lookup over it.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "context/build_context.hpp"
#include "context/test_files.hpp"

namespace {

using context_test::Bytes;
namespace fs = std::filesystem;

// The context is built once, on first use, and shared by every test in this file.
const cairn::AssetTable& table() {
  static const cairn::Context context = halvorn::build_context();
  return context.assets;
}

// The folder the build packed: web/dist, or the placeholder page.
fs::path packed_folder() {
  // The build writes the packed folder's path as this file's first line; a missing file leaves the
  // path empty, which the first test asserts against.
  std::ifstream in(std::string(HALVORN_BINARY_DIR) + "/context/packed-dist.txt");
  std::string line;
  std::getline(in, line);
  return line;
}

// Key -> plain bytes of every file below the folder.
std::map<std::string, Bytes> dist_files() {
  std::map<std::string, Bytes> files;
  const fs::path root = packed_folder();
  // Keys are the path below the folder with a leading slash and forward slashes, e.g.
  // dist/assets/app.js gives "/assets/app.js".
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file())
      files["/" + item.path().lexically_relative(root).generic_string()] = context_test::read_file(item.path());
  return files;
}

// The quoted 'sha256-<base64>' Content-Security-Policy source form of a script: 32 digest bytes
// give 44 base64 characters, plus 9 for the prefix and quotes, 53 in all.
std::string script_hash(const Bytes& plain) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, plain.data(), static_cast<gssize>(plain.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string hash = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return hash;
}

TEST(AssetTable, HoldsEveryFileOfTheDistFolderCompressed) {
  ASSERT_FALSE(packed_folder().empty());
  const auto files = dist_files();
  ASSERT_TRUE(files.count("/index.html"));

  std::vector<std::string> keys;
  for (const auto& entry : table().entries) {
    SCOPED_TRACE(std::string(entry.path));
    keys.emplace_back(entry.path);
    const auto file = files.find(std::string(entry.path));
    ASSERT_NE(file, files.end());
    EXPECT_EQ(cairn::brotli_decompress(entry.data, entry.size), file->second);
    // Each entry must also be found by its own path, as the very same entry.
    EXPECT_EQ(table().find(entry.path), &entry);
  }
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : files) expected.push_back(key);  // std::map: byte order
  EXPECT_EQ(keys, expected);  // all of them, sorted, no duplicates
}

TEST(AssetTable, ScriptHashesAreThoseOfTheJavaScriptFilesInPathOrder) {
  std::vector<std::string> expected;
  // Expected hashes follow the map's path order, the order the table must keep.
  for (const auto& [key, bytes] : dist_files())
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) expected.push_back(script_hash(bytes));
  ASSERT_FALSE(expected.empty());

  std::vector<std::string> hashes(table().script_hashes.begin(), table().script_hashes.end());
  EXPECT_EQ(hashes, expected);
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(AssetTable, LookupIsByExactKey) {
  EXPECT_NE(table().find("/index.html"), nullptr);
  EXPECT_EQ(table().find("index.html"), nullptr);
  EXPECT_EQ(table().find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(table().find("/index.html/"), nullptr);
}

TEST(AssetTable, ServesThePageForTheRootAndForUnknownWords) {
  const auto files = dist_files();
  std::string script;
  // The last script path in key order is the one used.
  for (const auto& [key, bytes] : files)
    if (key.ends_with(".js")) script = key;
  ASSERT_FALSE(script.empty());
  std::string shouted = script;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });

  struct Case {
    std::string request;
    std::string file;
    std::string mime_type;
  };
  // Empty, root and unknown requests fall back to the page. The script path with a trailing slash
  // still serves the script. An upper-cased script path matches no file and also gets the page.
  const Case cases[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/word", "/index.html", "text/html"},
      {script + "/", script, "text/javascript"},
      {shouted, "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    const auto served = cairn::serve_asset(table(), c.request);
    ASSERT_TRUE(std::holds_alternative<cairn::ServedAsset>(served)) << std::get<cairn::AssetError>(served).message;
    const auto& asset = std::get<cairn::ServedAsset>(served);
    EXPECT_EQ(asset.bytes, files.at(c.file));
    // Only the start of the type is compared, so a parameter such as a charset may follow it.
    EXPECT_EQ(asset.mime_type.substr(0, c.mime_type.size()), c.mime_type);
  }
}

}  // namespace
