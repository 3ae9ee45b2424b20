/*
 * Runs the stop sequence as a three-state machine. The first request ends the plugin programs,
 * starts a timer of the given limit and asks the page. Whichever comes first of the page's answer,
 * the timer or page_gone calls finish, which cancels any pending timer and ends the program by the
 * recorded cause.
 */
#include "cairn/core/stop.hpp"

#include <cstdio>

namespace cairn {

StopRoad::~StopRoad() {
  if (cancel_timer_) cancel_timer_();
}

void StopRoad::request(StopCause cause) {
  switch (state_) {
    case State::Ended:
      return;
    case State::Asking:
      // A signal replaces a recorded close, never the reverse, so the second request can still
      // change how the program ends.
      if (cause_ == kStopByClose) cause_ = cause;
      std::fputs("cairn: asked to stop again; ending without waiting for the page\n", stderr);
      finish();
      return;
    case State::Idle:
      break;
  }
  state_ = State::Asking;
  cause_ = cause;
  if (steps_.end_programs) steps_.end_programs();
  cancel_timer_ = steps_.after(limit_, [this] {
    // Cleared before finish so finish does not cancel the timer that is firing now.
    cancel_timer_ = nullptr;
    if (state_ != State::Asking) return;
    std::fprintf(stderr, "cairn: the page did not finish its work within %lld ms; ending anyway\n",
                 static_cast<long long>(limit_.count()));
    finish();
  });
  // The answer may come at once, or never: the timer ends it then.
  steps_.ask_page([this] {
    if (state_ == State::Asking) finish();
  });
}

void StopRoad::page_gone() {
  if (state_ == State::Asking) finish();
}

void StopRoad::finish() {
  state_ = State::Ended;
  if (cancel_timer_) {
    auto cancel = std::move(cancel_timer_);
    cancel_timer_ = nullptr;
    cancel();
  }
  steps_.end(cause_);
}

}  // namespace cairn
