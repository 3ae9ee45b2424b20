/*
 * Runs named threads. start packs the names and the body into a Started record, and the trampoline
 * on the new thread takes that record over. The trampoline records the name in a thread-local for
 * failure reports, sets the system name and runs the body. start_main names the main thread and
 * turns any escaping exception into a report and exit status 101.
 */
#include "src/thread.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdio>

namespace halvorn {

namespace {

// Threads not started through this facility keep this name, so their reports read thread
// '<unnamed>'.
thread_local std::string t_name = "<unnamed>";

// Maps the errno values returned by pthread calls to the kind names shown by SpawnError::debug;
// any other code is Uncategorized.
const char* error_kind(int code) {
  switch (code) {
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case EINVAL: return "InvalidInput";
    default: return "Uncategorized";
  }
}

struct Started {
  std::string name;
  std::string os_name;
  std::unique_ptr<std::function<void()>> body;
};

void* trampoline(void* data) {
  std::unique_ptr<Started> started(static_cast<Started*>(data));
  // Set-up first: the names, then the body.
  t_name = started->name;
  if (!started->os_name.empty()) pthread_setname_np(pthread_self(), started->os_name.c_str());
  (*started->body)();
  started.reset();  // drops the body and with it the thread's hold on the slot
  return nullptr;
}

}  // namespace

const std::string& current_thread_name() { return t_name; }

void report_failure(std::string_view message, std::optional<std::source_location> where) {
  std::string report = "thread '" + t_name + "' failed";
  if (where) report += std::string(" at ") + where->file_name() + ":" + std::to_string(where->line());
  report += ":\n";
  report += message;
  report += "\n";
  std::fputs(report.c_str(), stderr);
}

int start_main(const std::function<void()>& routine) {
  t_name = "main";
  try {
    routine();
    return 0;
  } catch (const Panic& p) {
    report_failure(p.what(), p.where());
  } catch (const std::exception& e) {
    report_failure(e.what(), std::nullopt);
  } catch (...) {
    report_failure("a failure of unknown kind", std::nullopt);
  }
  return 101;
}

std::string SpawnError::debug() const {
  return "Os { code: " + std::to_string(code) + ", kind: " + error_kind(code) + ", message: \"" +
         g_strerror(code) + "\" }";
}

namespace detail {

std::optional<SpawnError> start(const Start& how, std::unique_ptr<std::function<void()>> body, pthread_t* thread) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return SpawnError{rc};
  if (how.stack_size) {
    if (int rc = pthread_attr_setstacksize(&attr, how.stack_size)) {
      pthread_attr_destroy(&attr);
      return SpawnError{rc};
    }
  }
  auto started = std::make_unique<Started>();
  started->name = how.name.empty() ? "<unnamed>" : how.name;
  // The system name is cut to 15 bytes: without an os_name, "create-generated-application-context"
  // would become "create-generate".
  started->os_name = (how.os_name.empty() ? how.name : how.os_name).substr(0, 15);
  started->body = std::move(body);
  int rc = how.create(thread, &attr, &trampoline, started.get());
  pthread_attr_destroy(&attr);
  if (rc) return SpawnError{rc};  // the body never ran; `started` frees it here
  started.release();              // now the thread's
  return std::nullopt;
}

// The thread's own return value is not wanted; its outcome travels through the slot instead.
void join(pthread_t thread) { pthread_join(thread, nullptr); }

}  // namespace detail

}  // namespace halvorn
