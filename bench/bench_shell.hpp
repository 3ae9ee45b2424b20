#pragma once
// The real shell with the host's plugins and context, showing one bench page
// in place of the front end; shared by the bench programs.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "cairn/core/app.hpp"
#include "cairn/gtk/shell.hpp"
#include "context/build_context.hpp"
#include "src/plugins.hpp"

namespace bench {

inline std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Runs the shell's event loop until the page or `handler` ends the process;
// exits 1 when the shell cannot be built.
[[noreturn]] inline void run_page(std::string_view html, std::function<bool(cairn::Invocation&)> handler) {
  static const std::vector<std::uint8_t> page = brotli(html);
  static const cairn::AssetEntry entries[] = {{"/index.html", page.data(), page.size()}};

  cairn::Builder builder;
  halvorn::add_plugins(builder);
  builder.invoke_handler(std::move(handler));

  cairn::Context context = halvorn::build_context();
  context.assets.entries = entries;
  context.assets.script_hashes = {};
  auto built = cairn::gtk::build(std::move(builder), std::move(context));
  if (auto* error = std::get_if<cairn::gtk::ShellError>(&built)) {
    std::fprintf(stderr, "cannot build the shell: %s\n", error->debug().c_str());
    std::exit(1);
  }
  if (auto* other = std::get_if<cairn::gtk::AlreadyRunning>(&built)) std::exit(other->exit_code);
  std::get<std::unique_ptr<cairn::gtk::Shell>>(built)->run([](cairn::gtk::Event) {});
  std::abort();  // run() ends the process itself
}

}  // namespace bench
