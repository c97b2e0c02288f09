// Calls that could hang (joining a thread, a blocking wait, a look at a
// file that never answers) run under a deadline, so that a fault shows as a
// failure within seconds, naming the call, instead of as ctest's timeout
// minutes later.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

namespace ravo::test {

// Long enough for any call that should return at once on a loaded machine.
inline constexpr std::chrono::seconds kStuckAfter{10};

// Runs `call` on a thread of its own and returns what it returns (what it
// throws is thrown here). When it has not returned within `timeout`, the
// test fails with `what` and the test program ends there: the stuck call
// still uses the test's objects, so the test can neither go on nor be
// cleaned up (a future of std::async would wait for it on destruction).
template <typename Call>
decltype(auto) FinishesWithin(std::chrono::milliseconds timeout, const std::string& what,
                              Call&& call) {
  auto result = std::async(std::launch::async, std::forward<Call>(call));
  if (result.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within " << timeout.count() << " ms";
    std::fprintf(stderr, "ending the test program: %s is stuck\n", what.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return result.get();
}

template <typename Call>
decltype(auto) FinishesWithin(const std::string& what, Call&& call) {
  return FinishesWithin(kStuckAfter, what, std::forward<Call>(call));
}

}  // namespace ravo::test
