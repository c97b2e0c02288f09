// A StreamFetch on a thread of its own: answers are handed over from any
// thread and fed, decrypted and written there, so that the window never
// waits for the disk; the requests it makes and its progress are reported
// from that thread. Destroying it stops the fetch, makes the file of what
// came, and joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "media/fetch/StreamFetch.h"

namespace ravo::media {

class StreamFetchWorker {
 public:
  // Both called on the worker thread. Progress comes a few times a second
  // at most, and once more when the fetch is over (done or failed).
  using ProgressFn = std::function<void(const StreamFetch::Progress&)>;

  StreamFetchWorker(StreamFetch::Settings settings, Manifest manifest, std::string address,
                    StreamQuality quality, StreamCapture::Page page, StreamFetch::SendFn send,
                    ProgressFn progress);
  ~StreamFetchWorker();
  StreamFetchWorker(const StreamFetchWorker&) = delete;
  StreamFetchWorker& operator=(const StreamFetchWorker&) = delete;

  // Any thread.
  void Take(StreamFetch::Answer answer);
  void Stop();
  bool Over() const;

 private:
  void Run(std::stop_token stop);

  StreamFetch::Settings settings_;
  Manifest manifest_;
  std::string address_;
  StreamQuality quality_;
  StreamCapture::Page page_;
  StreamFetch::SendFn send_;
  ProgressFn progress_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<StreamFetch::Answer> answers_;
  bool stop_ = false;
  bool over_ = false;
  std::jthread thread_;
};

}  // namespace ravo::media
