// CacheStreams on a thread of its own: the watchers' reports are handed
// over and the cache is read there, once a second, so that neither the
// window nor the watchers ever wait for the disk. What is made, and what
// the user should be told, is reported from that thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/cache/CacheStreams.h"

namespace ravo::media {

class CacheStreamWorker {
 public:
  // Called on the worker thread.
  using ReportFn = std::function<void(const CacheStreams::Made&)>;

  CacheStreamWorker(CacheStreams::Settings settings, ReportFn report);
  // Ends every stream (their files are made) and joins the thread.
  ~CacheStreamWorker();
  CacheStreamWorker(const CacheStreamWorker&) = delete;
  CacheStreamWorker& operator=(const CacheStreamWorker&) = delete;

  // Any thread: a file was made or renamed.
  void Report(std::string path);

  // Any thread: which streams are kept from now on.
  void SetKept(CacheStreams::Kept kept);

 private:
  void Run(std::stop_token stop);

  CacheStreams::Settings settings_;
  ReportFn report_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<std::string> reported_;
  CacheStreams::Kept kept_;
  std::jthread thread_;
};

}  // namespace ravo::media
