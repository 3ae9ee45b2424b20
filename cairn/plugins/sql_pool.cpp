#include "cairn/plugins/sql_pool.hpp"

#include <sqlite3.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "cairn/core/errors.hpp"

namespace cairn::plugins::sql {

std::string database_error(sqlite3* db) {
  if (db == nullptr) return "error returned from database: (code: 7) out of memory";
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
         sqlite3_errmsg(db);
}

namespace {

// A failure of our own plumbing rather than of SQLite.
SqlError communication_error(const std::system_error& e) {
  return SqlError("error communicating with database: " + errors::os_error(e.code().value()));
}

}  // namespace

// ---------------------------------------------------------------- WriterLock

std::shared_ptr<WriterLock> WriterLock::of(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<WriterLock>> locks;
  // Two texts for one file (a relative and an absolute path, a link) share.
  std::string key = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    key = real;
    std::free(real);
  }
  std::lock_guard lock(mutex);
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
  auto& slot = locks[key];
  auto found = slot.lock();
  if (!found) slot = found = std::make_shared<WriterLock>();
  return found;
}

std::vector<WriterLock::Write*> WriterLock::join(Write& w) {
  std::unique_lock lock(group_mutex_);
  queued_.push_back(&w);
  group_done_.wait(lock, [&] { return w.done || !leading_; });
  if (w.done) return {};
  leading_ = true;
  return std::exchange(queued_, {});  // w among them
}

void WriterLock::finish(const std::vector<Write*>& group) {
  {
    std::lock_guard lock(group_mutex_);
    for (Write* w : group) w->done = true;
    leading_ = false;  // a write queued meanwhile leads the next group
  }
  group_done_.notify_all();
}

// ---------------------------------------------------------------- Connection

Connection::Connection(const std::string& path, const SqlPoolOptions& options, std::shared_ptr<WriterLock> writer)
    : writer_(std::move(writer)), busy_timeout_(options.busy_timeout), cache_limit_(options.statement_cache) {
  // No CREATE flag: load creates missing files (in WAL mode); a file that
  // vanishes later must fail rather than come back empty in another mode.
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  auto fail = [this] {
    std::string text = database_error(db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqlError(text);
  };
  if (rc != SQLITE_OK) fail();
  sqlite3_extended_result_codes(db_, 1);
  if (sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  restore_busy_timeout();
  // Opening is lazy; reading the schema proves the file is a database.
  if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) fail();

  created_ = last_used_ = Clock::now();
  try {
    worker_ = std::thread(&Connection::work, this);
  } catch (const std::system_error& e) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw communication_error(e);
  }
}

Connection::~Connection() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  for (auto& [sql, statement] : lru_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

void Connection::wait_for_locks(std::chrono::milliseconds patience) {
  sqlite3_busy_timeout(db_, static_cast<int>(patience.count()));
}

void Connection::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

void Connection::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

sqlite3_stmt* Connection::cached(const std::string& sql) {
  auto found = by_sql_.find(sql);
  if (found == by_sql_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, found->second);
  return found->second->second;
}

bool Connection::cache(const std::string& sql, sqlite3_stmt* statement) {
  if (cache_limit_ == 0) return false;
  lru_.emplace_front(sql, statement);
  by_sql_[sql] = lru_.begin();
  while (lru_.size() > cache_limit_) {
    by_sql_.erase(lru_.back().first);
    sqlite3_finalize(lru_.back().second);
    lru_.pop_back();
  }
  return true;
}

// ---------------------------------------------------------------------- Pool

Pool::Pool(std::string path, SqlPoolOptions options)
    : path_(std::move(path)), options_(options), writer_(WriterLock::of(path_)) {
  try {
    housekeeper_ = std::thread(&Pool::housekeeping, this);
  } catch (const std::system_error& e) {
    throw communication_error(e);
  }
}

Pool::~Pool() {
  close();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  housekeeper_.join();
}

void Pool::open_first() {
  auto c = std::make_unique<Connection>(path_, options_, writer_);
  std::lock_guard lock(mutex_);
  if (closed_) {
    retire(std::move(c));
    return;
  }
  idle_.push_back(std::move(c));
}

void Pool::run(Job job, Fail fail) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    fail(kPoolClosed);
    return;
  }
  const auto deadline = Clock::now() + options_.acquire_timeout;
  waiters_.push_back({std::move(job), std::move(fail), deadline});
  serve(lock);
  if (!waiters_.empty()) remind(deadline);  // still waiting: a deadline to keep
}

Connection* Pool::try_borrow() {
  std::lock_guard lock(mutex_);
  if (closed_ || !waiters_.empty() || idle_.empty() || worn_out(*idle_.back(), Clock::now())) return nullptr;
  Connection* raw = idle_.back().get();
  busy_.push_back(std::move(idle_.back()));
  idle_.pop_back();
  return raw;
}

void Pool::close() {
  std::unique_lock lock(mutex_);
  std::vector<Fail> refused;
  if (!closed_) {
    closed_ = true;
    opening_ -= to_open_;  // not begun: nobody waits for them any more
    to_open_ = 0;
    for (auto& w : waiters_) refused.push_back(std::move(w.fail));
    waiters_.clear();
    auto idle = std::move(idle_);
    idle_.clear();
    for (auto& c : idle) retire(std::move(c));
  }
  if (!refused.empty()) {
    lock.unlock();
    for (auto& f : refused) f(kPoolClosed);
    lock.lock();
  }
  changed_.wait(lock, [this] { return busy_.empty() && opening_ == 0 && closing_ == 0; });
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return idle_.size() + busy_.size() + opening_;
}

bool Pool::worn_out(const Connection& c, Clock::time_point now) const {
  return now - c.created() >= options_.max_lifetime;
}

// Hands free connections to waiters, oldest waiter first, and asks
// housekeeping to open more while waiters outnumber the connections being
// opened. Called with the lock held.
void Pool::serve(std::unique_lock<std::mutex>& /*lock*/) {
  while (!waiters_.empty() && !closed_ && !idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    if (worn_out(*c, Clock::now())) {
      retire(std::move(c));
      continue;
    }
    Waiter w = std::move(waiters_.front());
    waiters_.pop_front();
    lend(std::move(c), std::move(w.job));
  }
  if (closed_) return;
  while (opening_ < waiters_.size() && idle_.size() + busy_.size() + opening_ < options_.max_connections) {
    ++opening_;
    ++to_open_;
    changed_.notify_all();
  }
}

// Housekeeping's part: opens one asked-for connection, outside the lock, and
// gives it to the oldest waiter; a failure goes to that waiter too.
void Pool::open_requested(std::unique_lock<std::mutex>& lock) {
  --to_open_;
  lock.unlock();
  std::unique_ptr<Connection> c;
  std::string failure;
  try {
    c = std::make_unique<Connection>(path_, options_, writer_);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  lock.lock();
  --opening_;
  changed_.notify_all();
  if (c && closed_) {
    retire(std::move(c));
    return;
  }
  if (c && !waiters_.empty()) {  // fresh: lent even when the lifetime is tiny
    Waiter w = std::move(waiters_.front());
    waiters_.pop_front();
    lend(std::move(c), std::move(w.job));
    serve(lock);
    return;
  }
  if (c) {
    idle_.push_back(std::move(c));
    return;
  }
  if (waiters_.empty()) return;
  Waiter w = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  w.fail(failure);
  lock.lock();
}

void Pool::lend(std::unique_ptr<Connection> c, Job job) {
  Connection* raw = c.get();
  busy_.push_back(std::move(c));
  raw->post([this, raw, job = std::move(job)] {
    std::function<void()> then;
    try {
      then = job(*raw);
    } catch (...) {
      // Jobs reply themselves; the connection must come back regardless.
    }
    raw->touch();
    give_back(raw);
    if (then) then();
  });
}

void Pool::give_back(Connection* raw) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(busy_.begin(), busy_.end(), [raw](const auto& c) { return c.get() == raw; });
  auto c = std::move(*it);
  busy_.erase(it);
  if (closed_ || worn_out(*c, Clock::now())) {
    retire(std::move(c));
  } else {
    remind(std::min(c->last_used() + options_.idle_timeout, c->created() + options_.max_lifetime));
    idle_.push_back(std::move(c));
  }
  serve(lock);
}

// Wakes housekeeping only when `due` comes before its own next look; every
// call would otherwise wake it for nothing. Called with the lock held.
void Pool::remind(Clock::time_point due) {
  if (due < housekeeping_due_) changed_.notify_all();
}

// A connection is never destroyed on its own worker thread (that would join
// itself), so housekeeping closes retired ones. Called with the lock held.
void Pool::retire(std::unique_ptr<Connection> c) {
  retired_.push_back(std::move(c));
  ++closing_;
  changed_.notify_all();
}

// Closes retired and long-idle connections and fails waiters whose time is up.
void Pool::housekeeping() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!retired_.empty()) {
      auto batch = std::move(retired_);
      retired_.clear();
      const std::size_t count = batch.size();
      lock.unlock();
      batch.clear();
      lock.lock();
      closing_ -= count;
      changed_.notify_all();
      continue;
    }
    if (to_open_ > 0) {
      open_requested(lock);
      continue;
    }
    if (stopping_) return;

    auto now = Clock::now();
    std::vector<Fail> late;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->deadline <= now) {
        late.push_back(std::move(it->fail));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - (*it)->last_used() >= options_.idle_timeout || worn_out(**it, now)) {
        retire(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    if (!late.empty()) {
      lock.unlock();
      for (auto& f : late) f(kPoolTimedOut);
      lock.lock();
      continue;
    }
    if (!retired_.empty()) continue;

    std::optional<Clock::time_point> next;
    auto earliest = [&next](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    for (const auto& w : waiters_) earliest(w.deadline);
    for (const auto& c : idle_) {
      earliest(c->last_used() + options_.idle_timeout);
      earliest(c->created() + options_.max_lifetime);
    }
    housekeeping_due_ = next.value_or(Clock::time_point::max());
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
    housekeeping_due_ = Clock::time_point::min();
  }
}

}  // namespace cairn::plugins::sql
