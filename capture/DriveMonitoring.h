// Monitoring of the drives: the five watchers on C: to G: (mount points as
// drives on Linux), each with its whole subtree, file and folder names
// only, the folders where browsing lands watched first; what they report
// goes to the capture rules (CaptureMonitor) and to whoever else wants
// every new file (the stream collector). The warnings of the watchers that
// cannot watch all of a drive (the system's watch limit) are kept, one per
// watcher, and told as one text.
//
// One call starts it and one stops it; it draws nothing. Rows go into the
// capture list it is given; status texts, warnings and captured files are
// told through callbacks, on the dispatcher's thread. The window and the
// command-line tool `ravo-watch` both run monitoring through it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureList.h"
#include "capture/CaptureMonitor.h"
#include "watch/FileSystemWatcher.h"
#include "watch/MainThreadDispatcher.h"

namespace ravo {

class DriveMonitoring {
 public:
  // The drives watched: C: to G:.
  static constexpr std::size_t kDrives = 5;

  using TextFn = std::function<void(const std::string& text)>;
  using ReportFn = std::function<void(TFileOperation operation, const std::string& fileName1,
                                      const std::string& fileName2)>;
  struct Callbacks {
    TextFn status;    // a notice for the status bar
    TextFn warnings;  // the watchers' lasting warnings, joined; empty when none
    // Every report as it comes, before the capture rules see it.
    ReportFn reported;
    CaptureMonitor::CapturedFn captured;  // a file captured, or its row moved
  };

  // `ticked` and `identify` as CaptureMonitor's.
  DriveMonitoring(MainThreadDispatcher& dispatcher, CaptureList& list,
                  CaptureMonitor::TickedFn ticked, Callbacks callbacks,
                  CaptureMonitor::IdentifyFn identify = {});
  // Stops watching.
  ~DriveMonitoring();
  DriveMonitoring(const DriveMonitoring&) = delete;
  DriveMonitoring& operator=(const DriveMonitoring&) = delete;

  struct Options {
    // Folders watched before the rest of their drive (BrowsingFolders).
    std::vector<std::string> first;
    // Folders watched instead of the drives (ravo-watch's); more than
    // kDrives of them get watchers of their own beyond the five.
    std::vector<std::string> dirs;
    // False: reports are only passed on, the capture rules see none.
    bool capture = true;
  };

  // Starts: a new list, every watcher on its drive (as the drive table has
  // it now: drives come and go, also between two starts).
  void Start(const Options& options);

  // Stops: every watcher is told to stop, then each is waited for; the
  // warnings are cleared and the list stays.
  void Stop();

  bool Running() const { return running_; }

  // Looks again at files too short to tell when they were reported (call
  // it several times a second while running); a status text goes to the
  // status callback.
  void Recheck();

  // The once-a-second refresh of the captured rows' sizes.
  void RefreshSizes() { list_.RefreshSizes(); }

  // A report of one of the watchers (their OnChange).
  void Change(TFileOperation operation, const std::string& fileName1, const std::string& fileName2);

  // The watcher of drive C: + i (FileSystemWatcher1 is Watcher(0)), or of
  // the i-th folder given to Start.
  TFileSystemWatcher& Watcher(std::size_t i) { return *watchers_[i]; }
  std::size_t WatcherCount() const { return watchers_.size(); }

  // Files reported before their head was there, still looked at.
  std::size_t WaitingCount() const { return monitor_.WaitingCount(); }

  // The lasting warnings, as told.
  std::string WarningText() const;

 private:
  TFileSystemWatcher& AddWatcher();
  void SetWarning(std::size_t watcher, const std::string& text);
  void Tell(const std::string& status) const;

  MainThreadDispatcher& dispatcher_;
  CaptureList& list_;
  Callbacks callbacks_;
  CaptureMonitor monitor_;
  std::vector<std::unique_ptr<TFileSystemWatcher>> watchers_;
  std::vector<std::string> warnings_;
  bool running_ = false;
  bool capture_ = true;
};

}  // namespace ravo
