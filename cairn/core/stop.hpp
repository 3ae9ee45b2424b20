#pragma once
// The program's one stop road, without a toolkit: a stop request (a close of
// the window, by the window manager or the page, or a signal) first ends the
// programs the plugins started, then asks the page to finish the work it
// holds, waits for its answer within a limit, and then ends the program.
#include <chrono>
#include <functional>

namespace cairn {

// What asked for the stop: a close (0), or the signal's number.
using StopCause = int;
inline constexpr StopCause kStopByClose = 0;

// The longest each step of a stop waits, one after the other.
// How long the programs the plugins started are given to end on SIGTERM
// before SIGKILL.
inline constexpr std::chrono::milliseconds kProgramEndLimit{1000};
// What the page gets to finish its work at a stop: its waiting key-value
// write and a mirror pass of a long history take well under a second; a page
// that has not answered by then is not going to.
inline constexpr std::chrono::milliseconds kStopLimit{3000};
// What WebKit's storage process is given to put the page's last key-value
// write on disk before this process (and with it the storage process) ends.
// WebKit has no call to flush it. Measured after a move: with 100 ms the
// write was lost 4 times of 4, with 600 ms (500 sessions) and 1 s (6,000
// sessions, a 3 MB text) kept every time.
inline constexpr std::chrono::milliseconds kStorageSettle{1000};
// From a stop request to the end of the process, at the most (the exit's own
// handlers aside).
inline constexpr std::chrono::milliseconds kLongestStop = kProgramEndLimit + kStopLimit + kStorageSettle;

class StopRoad {
 public:
  struct Steps {
    // Ends the programs the plugins started; returns once they are gone or
    // their own limit has passed.
    std::function<void()> end_programs;
    // Asks the page to finish; calls `answered` once, whatever the outcome
    // (finished, failed, no page to ask). It may call it at once.
    std::function<void(std::function<void()> answered)> ask_page;
    // Calls `fire` once after `limit`, unless the returned cancel runs first.
    std::function<std::function<void()>(std::chrono::milliseconds limit, std::function<void()> fire)> after;
    // Ends the program as the cause does: a close with its exit code, a
    // signal as that signal does.
    std::function<void(StopCause cause)> end;
  };

  StopRoad(Steps steps, std::chrono::milliseconds limit) : steps_(std::move(steps)), limit_(limit) {}
  StopRoad(const StopRoad&) = delete;
  StopRoad& operator=(const StopRoad&) = delete;
  ~StopRoad();

  // A second request while the page is asked ends the program at once: who
  // asks twice does not wait twice. A signal outranks a close in how the
  // program ends, as it would have ended the program by itself.
  void request(StopCause cause);
  // The page can no longer answer (its process ended): a stop under way does
  // not wait for it.
  void page_gone();

  bool under_way() const { return state_ == State::Asking; }
  bool ended() const { return state_ == State::Ended; }

 private:
  enum class State { Idle, Asking, Ended };
  void finish();

  Steps steps_;
  std::chrono::milliseconds limit_;
  State state_ = State::Idle;
  StopCause cause_ = kStopByClose;
  std::function<void()> cancel_timer_;
};

}  // namespace cairn
