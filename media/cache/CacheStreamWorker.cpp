#include "media/cache/CacheStreamWorker.h"

#include "platform/Files.h"

namespace ravo::media {
namespace {

// Reports held for the worker at most: a flood of new files beyond this
// (a program unpacking an archive) is not the cache of a playing video.
constexpr std::size_t kMaxQueued = CacheStreams::kMaxFiles;

bool AnythingIn(const CacheStreams::Made& made) {
  return !made.files.empty() || !made.notice.empty();
}

}  // namespace

CacheStreamWorker::CacheStreamWorker(CacheStreams::Settings settings, ReportFn report)
    : settings_(std::move(settings)),
      report_(std::move(report)),
      thread_([this](std::stop_token stop) { Run(stop); }) {}

CacheStreamWorker::~CacheStreamWorker() {
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void CacheStreamWorker::Report(std::string path) {
  std::lock_guard lock(mutex_);
  if (reported_.size() < kMaxQueued) reported_.push_back(std::move(path));
}

void CacheStreamWorker::SetKept(CacheStreams::Kept kept) {
  std::lock_guard lock(mutex_);
  kept_ = kept;
}

// Once a second: the reports handed over, then a tick. At the stop every
// stream is ended.
void CacheStreamWorker::Run(std::stop_token stop) {
  CacheStreams streams(
      settings_, [](const std::string& folder) { return platform::FreeSpace(folder); },
      CacheStreams::Clock::now);
  for (;;) {
    std::vector<std::string> reported;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
      reported.swap(reported_);
      streams.SetKept(kept_);
    }
    for (const std::string& path : reported) streams.Report(path);
    CacheStreams::Made made = streams.Tick();
    if (AnythingIn(made)) report_(made);
    if (stop.stop_requested()) {
      CacheStreams::Made all = streams.EndAll();
      if (AnythingIn(all)) report_(all);
      return;
    }
  }
}

}  // namespace ravo::media
