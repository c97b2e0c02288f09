#include "media/fetch/StreamFetchWorker.h"

#include "platform/Files.h"

namespace ravo::media {
namespace {

constexpr auto kReportEvery = std::chrono::milliseconds(250);

}  // namespace

StreamFetchWorker::StreamFetchWorker(StreamFetch::Settings settings, Manifest manifest, std::string address,
                                     StreamQuality quality, StreamCapture::Page page, StreamFetch::SendFn send,
                                     ProgressFn progress)
    : settings_(std::move(settings)),
      manifest_(std::move(manifest)),
      address_(std::move(address)),
      quality_(std::move(quality)),
      page_(std::move(page)),
      send_(std::move(send)),
      progress_(std::move(progress)),
      thread_([this](std::stop_token stop) { Run(stop); }) {}

StreamFetchWorker::~StreamFetchWorker() {
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void StreamFetchWorker::Take(StreamFetch::Answer answer) {
  {
    std::lock_guard lock(mutex_);
    if (over_) return;
    answers_.push_back(std::move(answer));
  }
  wake_.notify_all();
}

void StreamFetchWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool StreamFetchWorker::Over() const {
  std::lock_guard lock(mutex_);
  return over_;
}

// Answers in the order they came; a tick for timeouts and retries between
// them; the fetch stopped when asked or when the worker goes.
void StreamFetchWorker::Run(std::stop_token stop) {
  StreamFetch fetch(
      settings_, manifest_, address_, quality_, page_, send_,
      [](const std::string& folder) { return platform::FreeSpace(folder); }, StreamFetch::Clock::now);
  fetch.Start();
  auto reported = StreamFetch::Clock::now();
  std::unique_lock lock(mutex_);
  while (fetch.Now().state == StreamFetch::Progress::State::kFetching) {
    wake_.wait_for(lock, stop, kReportEvery, [&] { return !answers_.empty() || stop_; });
    const bool stopping = stop_ || stop.stop_requested();
    std::deque<StreamFetch::Answer> answers;
    answers.swap(answers_);
    lock.unlock();
    for (StreamFetch::Answer& answer : answers) fetch.Take(std::move(answer));
    if (stopping) fetch.Stop();
    fetch.Tick();
    if (StreamFetch::Clock::now() - reported >= kReportEvery) {
      reported = StreamFetch::Clock::now();
      if (fetch.Now().state == StreamFetch::Progress::State::kFetching) progress_(fetch.Now());
    }
    lock.lock();
  }
  over_ = true;
  answers_.clear();
  lock.unlock();
  progress_(fetch.Now());
}

}  // namespace ravo::media
