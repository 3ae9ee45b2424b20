// The headless host's line protocol with the program's capability: each input
// is a run of request lines, served by a fresh host until its input ends.
// Only plugins without effects outside a scratch home take part: no programs
// are started, nothing is opened with the system, and with no dialog plugin
// the picked-path list stays empty, so the file-system scope is the scratch
// home and nothing beside it.
#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cairn/headless/headless.hpp"
#include "cairn/plugins/fs.hpp"
#include "cairn/plugins/os.hpp"
#include "context/build_context.hpp"

namespace {

// The program's identity and capability; nothing else of the context is
// asked for by these plugins.
const cairn::Context& program_context() {
  static const cairn::Context context = [] {
    cairn::Context full = halvorn::build_context();
    cairn::Context lean;
    lean.identity = full.identity;
    lean.capability = full.capability;
    return lean;
  }();
  return context;
}

int null_output() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every folder the scope names lies in a scratch home of this run.
  char* home = g_dir_make_tmp("halvorn-fuzz-XXXXXX", nullptr);
  if (!home) std::abort();
  const std::string h = home;
  g_free(home);
  g_setenv("HOME", h.c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), TRUE);
  static std::string scratch = h;
  std::atexit([] {
    nftw(scratch.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  });
  program_context();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int input = memfd_create("requests", MFD_CLOEXEC);
  if (input < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(input, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::lseek(input, 0, SEEK_SET);

  cairn::Builder builder;
  builder.plugin(cairn::plugins::make_fs_plugin());
  builder.plugin(cairn::plugins::make_os_plugin());
  cairn::headless::Options options;
  options.input_fd = input;
  options.output_fd = null_output();
  cairn::headless::run(std::move(builder), program_context(), std::move(options));
  ::close(input);
  return 0;
}
