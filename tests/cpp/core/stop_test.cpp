// The stop road's order and limits, with its steps recorded and time given by
// hand.
#include "cairn/core/stop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace cairn {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  std::vector<std::string> steps;
  std::function<void()> answer;  // the page's answer, once asked
  std::function<void()> fire;    // the limit's timer, while set
  std::chrono::milliseconds limit{};
  std::vector<StopCause> ends;
  bool answer_at_once = false;

  StopRoad::Steps steps_of() {
    return {
        [this] { steps.push_back("end programs"); },
        [this](std::function<void()> answered) {
          steps.push_back("ask page");
          answer = std::move(answered);
          if (answer_at_once) answer();
        },
        [this](std::chrono::milliseconds l, std::function<void()> f) -> std::function<void()> {
          limit = l;
          fire = std::move(f);
          return [this] {
            steps.push_back("cancel timer");
            fire = nullptr;
          };
        },
        [this](StopCause cause) {
          steps.push_back("end");
          ends.push_back(cause);
        },
    };
  }
};

TEST(StopRoad, EndsProgramsThenAsksThePageThenEndsOnceItAnswers) {
  Recorded r;
  StopRoad road(r.steps_of(), 3000ms);
  road.request(kStopByClose);
  EXPECT_TRUE(road.under_way());
  EXPECT_EQ(r.steps, (std::vector<std::string>{"end programs", "ask page"}));
  EXPECT_EQ(r.limit, 3000ms);
  r.answer();
  EXPECT_TRUE(road.ended());
  EXPECT_EQ(r.steps, (std::vector<std::string>{"end programs", "ask page", "cancel timer", "end"}));
  EXPECT_EQ(r.ends, std::vector<StopCause>{kStopByClose});
  // A late answer or timer, and later requests, change nothing.
  r.answer();
  road.request(SIGTERM);
  road.page_gone();
  EXPECT_EQ(r.ends.size(), 1u);
}

TEST(StopRoad, APageThatAnswersAtOnceEndsTheProgramWithinTheRequest) {
  Recorded r;
  r.answer_at_once = true;
  StopRoad road(r.steps_of(), 3000ms);
  road.request(SIGHUP);
  EXPECT_EQ(r.ends, std::vector<StopCause>{SIGHUP});
  EXPECT_EQ(r.fire, nullptr);
}

TEST(StopRoad, APageThatNeverAnswersIsGivenUpOnAtTheLimit) {
  Recorded r;
  StopRoad road(r.steps_of(), 3000ms);
  road.request(SIGTERM);
  ASSERT_TRUE(r.fire);
  auto fire = r.fire;
  fire();
  EXPECT_EQ(r.ends, std::vector<StopCause>{SIGTERM});
  r.answer();  // the answer after the limit
  EXPECT_EQ(r.ends.size(), 1u);
}

TEST(StopRoad, ASecondRequestOrAGonePageEndsAtOnceWithoutWaitingTwice) {
  struct Case {
    StopCause first;
    bool page_gone;  // the page's process ends instead of a second request
    StopCause second;
    StopCause ends_as;
  };
  const Case cases[] = {
      {SIGTERM, false, SIGTERM, SIGTERM},
      {kStopByClose, false, kStopByClose, kStopByClose},
      // A signal would have ended the program by itself: it ends as that signal.
      {kStopByClose, false, SIGINT, SIGINT},
      {SIGTERM, false, kStopByClose, SIGTERM},
      {kStopByClose, true, 0, kStopByClose},
  };
  for (const Case& c : cases) {
    Recorded r;
    StopRoad road(r.steps_of(), 3000ms);
    road.request(c.first);
    if (c.page_gone) {
      road.page_gone();
    } else {
      road.request(c.second);
    }
    EXPECT_EQ(r.ends, std::vector<StopCause>{c.ends_as}) << c.first << " then " << c.second;
    EXPECT_EQ(std::count(r.steps.begin(), r.steps.end(), "ask page"), 1);
    EXPECT_EQ(r.fire, nullptr);
  }
}

TEST(StopRoad, AGonePageBeforeAnyStopIsNoStop) {
  Recorded r;
  StopRoad road(r.steps_of(), 3000ms);
  road.page_gone();
  EXPECT_FALSE(road.under_way());
  EXPECT_TRUE(r.steps.empty());
}

}  // namespace
}  // namespace cairn
