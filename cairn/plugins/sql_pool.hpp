#pragma once
// Connections to one SQLite file and the pool that lends them out. Every
// connection runs its statements on a worker thread of its own; a caller
// hands the pool a job and gets it run on whichever connection comes free.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cairn/core/json.hpp"
#include "cairn/plugins/sql.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace cairn::plugins::sql {

using Clock = std::chrono::steady_clock;

// A failure whose what() is the text the page sees.
class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "error returned from database: (code: N) message" for the connection's last error.
std::string database_error(sqlite3* db);

inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";

// The connections of this process that write one database file wait for
// each other here, without sleeping in SQLite's busy handler; readers never
// take it (write-ahead logging keeps them concurrent with the writer). Other
// programs are still waited for by the busy timeout.
class WriterLock {
 public:
  // The lock of the file at `path`, shared by every pool on that file.
  static std::shared_ptr<WriterLock> of(const std::string& path);

  bool try_acquire() { return mutex_.try_lock(); }
  // Waits at most `patience`; false if another writer still holds it then.
  bool acquire(std::chrono::milliseconds patience) { return mutex_.try_lock_for(patience); }
  void release() { mutex_.unlock(); }

  // Single-statement writes that arrive while another commits share the next
  // commit: one of them leads a group and runs every write queued until then
  // in one transaction on its own connection, so a burst of writes pays for
  // one sync instead of one each.
  struct Write {
    Write(const std::string& q, const json& v) : query(&q), values(&v) {}
    const std::string* query;
    const json* values;
    std::optional<json> result;  // [rows changed, last inserted row id]
    std::string error;           // when there is no result
    bool done = false;
  };
  // Queues `w` and returns the group it leads, or an empty one once another
  // leader has run it. A leader ends its group with finish().
  std::vector<Write*> join(Write& w);
  void finish(const std::vector<Write*>& group);

 private:
  std::timed_mutex mutex_;
  std::mutex group_mutex_;
  std::condition_variable group_done_;
  std::vector<Write*> queued_;
  bool leading_ = false;
};

class Connection {
 public:
  // Opens an existing file read-write, switches foreign keys on, sets the
  // busy timeout and starts the worker. Throws SqlError.
  Connection(const std::string& path, const SqlPoolOptions& options, std::shared_ptr<WriterLock> writer);
  ~Connection();  // stops the worker, finalizes the cached statements, closes
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Queues `fn` on the worker thread.
  void post(std::function<void()> fn);

  // Whoever holds the connection only: its worker, or a caller that
  // borrowed it from the pool.
  sqlite3* handle() const { return db_; }
  // The prepared statement for a one-statement text, or nullptr.
  sqlite3_stmt* cached(const std::string& sql);
  // Takes ownership unless the cache holds nothing (then false); evicts the
  // least recently used beyond the limit.
  bool cache(const std::string& sql, sqlite3_stmt* statement);

  WriterLock& writer() const { return *writer_; }
  std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }
  // How long SQLite's busy handler waits for now; restore_busy_timeout()
  // goes back to the connection's own.
  void wait_for_locks(std::chrono::milliseconds patience);
  void restore_busy_timeout() { wait_for_locks(busy_timeout_); }

  Clock::time_point created() const { return created_; }
  Clock::time_point last_used() const { return last_used_; }
  void touch() { last_used_ = Clock::now(); }

 private:
  void work();

  sqlite3* db_ = nullptr;
  std::shared_ptr<WriterLock> writer_;
  std::chrono::milliseconds busy_timeout_;
  std::size_t cache_limit_;
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;  // front: most recent
  std::unordered_map<std::string, decltype(lru_)::iterator> by_sql_;
  Clock::time_point created_;
  Clock::time_point last_used_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

class Pool {
 public:
  // Runs on the worker of the connection it was given and must not throw.
  // What it returns runs once the connection is back in the pool, so a
  // caller that waits for the reply finds the connection free again.
  using Job = std::function<std::function<void()>(Connection&)>;
  // Gets the failure text when no connection could be had.
  using Fail = std::function<void(const std::string&)>;

  Pool(std::string path, SqlPoolOptions options);
  ~Pool();  // close(), then stops the housekeeping thread
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Opens the first connection, proving the file is a usable database.
  void open_first();
  // Exactly one of `job` and `fail` is called, possibly on another thread.
  // Never opens a connection on the caller's thread, so the UI thread may
  // call it.
  void run(Job job, Fail fail);
  // An idle connection for the caller's own thread, or nullptr when none is
  // free or calls are waiting for one (they come first). Hand it back with
  // give_back().
  Connection* try_borrow();
  void give_back(Connection* c);
  // Refuses new work, closes idle connections now and busy ones when their
  // job ends; returns once every connection is closed.
  void close();

  std::size_t open_connections() const;  // idle, busy and being opened

 private:
  struct Waiter {
    Job job;
    Fail fail;
    Clock::time_point deadline;
  };

  bool worn_out(const Connection& c, Clock::time_point now) const;
  void serve(std::unique_lock<std::mutex>& lock);
  void lend(std::unique_ptr<Connection> c, Job job);
  void remind(Clock::time_point due);
  void retire(std::unique_ptr<Connection> c);
  void open_requested(std::unique_lock<std::mutex>& lock);
  void housekeeping();

  const std::string path_;
  const SqlPoolOptions options_;
  const std::shared_ptr<WriterLock> writer_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiter> waiters_;
  std::vector<std::unique_ptr<Connection>> idle_;  // back: most recently used
  std::vector<std::unique_ptr<Connection>> busy_;
  std::size_t opening_ = 0;  // asked of housekeeping or under way
  std::size_t to_open_ = 0;  // asked, not yet begun
  std::vector<std::unique_ptr<Connection>> retired_;  // closed by housekeeping
  std::size_t closing_ = 0;                           // retired, not yet closed
  bool closed_ = false;
  bool stopping_ = false;
  // When housekeeping wakes next by itself; min while it is awake (it looks
  // at everything again before it sleeps), max while nothing is due.
  Clock::time_point housekeeping_due_ = Clock::time_point::min();
  std::thread housekeeper_;
};

}  // namespace cairn::plugins::sql
