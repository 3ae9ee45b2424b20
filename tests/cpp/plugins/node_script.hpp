#pragma once
// Runs a page script's test under node, with a stand-in for the page around it.
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace cairn::testing {

struct NodeRun {
  bool exited_ok = false;
  std::string out, err;
};

// nullopt when node is not installed.
inline std::optional<NodeRun> run_node(const std::string& js) {
  gchar* node = g_find_program_in_path("node");
  if (!node) return std::nullopt;
  gchar* dir = g_dir_make_tmp("page-js-XXXXXX", nullptr);
  const std::filesystem::path file = std::filesystem::path(dir) / "run.js";
  g_free(dir);
  std::ofstream(file, std::ios::binary) << js;

  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  const gchar* argv[] = {node, file.c_str(), nullptr};
  NodeRun run;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                   &status, nullptr)) {
    run.exited_ok = g_spawn_check_wait_status(status, nullptr);
    run.out = out ? out : "";
    run.err = err ? err : "";
  }
  g_free(out);
  g_free(err);
  g_free(node);
  std::filesystem::remove_all(file.parent_path());
  return run;
}

}  // namespace cairn::testing
