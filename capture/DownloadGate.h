// Which of a page's downloads go on without a question. One the user asked
// for, with a click or a key press in the page's pane shortly before, goes
// on, one download a gesture. Any other waits for the user's answer, asked
// once per page: allowed, it and the page's later downloads go on; refused,
// they are dropped (what the user clicks for still goes on). Leaving the page forgets its downloads and its answer.
// Plain rules, without the window: the pages are whatever identifies them.
#pragma once

#include <chrono>
#include <map>
#include <optional>

namespace ravo {

class DownloadGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Page = const void*;

  // How long after a click or a key press a download counts as asked for:
  // the server may take its time to answer the click.
  static constexpr Clock::duration kGestureLifetime = std::chrono::seconds(10);

  enum class Verdict {
    kGo,    // save it
    kAsk,   // hold it, and ask the user (the page's first held download)
    kHold,  // hold it: the question is out
    kDrop,  // the user refused the page's downloads
  };

  void UserInput(Page page, Clock::time_point at);
  Verdict Request(Page page, Clock::time_point at);
  // The user's answer for the page.
  void Answer(Page page, bool allowed);
  void Left(Page page);

 private:
  struct State {
    std::optional<Clock::time_point> gesture;  // not used for a download yet
    std::optional<bool> answer;
    bool asked = false;
  };
  std::map<Page, State> pages_;
};

}  // namespace ravo
