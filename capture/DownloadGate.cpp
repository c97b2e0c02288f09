#include "capture/DownloadGate.h"

namespace ravo {

void DownloadGate::UserInput(Page page, Clock::time_point at) { pages_[page].gesture = at; }

DownloadGate::Verdict DownloadGate::Request(Page page, Clock::time_point at) {
  State& state = pages_[page];
  // What the user clicked for goes on, also on a page whose own downloads
  // were refused.
  if (state.gesture && at - *state.gesture <= kGestureLifetime) {
    state.gesture.reset();  // one download a gesture
    return Verdict::kGo;
  }
  if (state.answer) return *state.answer ? Verdict::kGo : Verdict::kDrop;
  if (state.asked) return Verdict::kHold;
  state.asked = true;
  return Verdict::kAsk;
}

void DownloadGate::Answer(Page page, bool allowed) { pages_[page].answer = allowed; }

void DownloadGate::Left(Page page) { pages_.erase(page); }

}  // namespace ravo
