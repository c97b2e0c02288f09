/*
 * Runs drive monitoring. The constructor makes one subtree watcher per drive from C: to G:, and
 * each watcher reports file and folder name changes, status texts and warnings back through this
 * object. Start points the watchers at the given folders or the drives, adding watchers when there
 * are more folders, and then activates them. Change hands each report to the reported callback
 * and, when capturing, to the CaptureMonitor, whose status answer goes to the status callback.
 * Warnings are kept in one slot per watcher and are told again, joined, whenever one of them
 * changes.
 */
#include "capture/DriveMonitoring.h"

#include "platform/Drives.h"

namespace ravo {

DriveMonitoring::DriveMonitoring(MainThreadDispatcher& dispatcher, CaptureList& list,
                                 CaptureMonitor::TickedFn ticked, Callbacks callbacks,
                                 CaptureMonitor::IdentifyFn identify)
    : dispatcher_(dispatcher),
      list_(list),
      callbacks_(std::move(callbacks)),
      monitor_(list, std::move(ticked), std::move(identify)) {
  if (callbacks_.captured) monitor_.SetOnCaptured(callbacks_.captured);
  for (std::size_t i = 0; i < kDrives; ++i) {
    AddWatcher().SetWatchedDir(platform::DriveRoot(static_cast<char>('C' + i)));
  }
}

DriveMonitoring::~DriveMonitoring() { Stop(); }

TFileSystemWatcher& DriveMonitoring::AddWatcher() {
  // The index is taken before the push, so it names the warnings_ slot that is added for this
  // watcher further down.
  std::size_t index = watchers_.size();
  auto watcher = std::make_unique<TFileSystemWatcher>(dispatcher_);
  watcher->SetWatchSubTree(true);
  watcher->SetNotifyFilters({nfFileNameChange, nfDirNameChange});
  watcher->SetOnStatus([this](const std::string& text) { Tell(text); });
  watcher->SetOnWarning([this, index](const std::string& text) { SetWarning(index, text); });
  watcher->SetOnChange([this](TFileOperation operation, const std::string& fileName1,
                              const std::string& fileName2) {
    Change(operation, fileName1, fileName2);
  });
  watchers_.push_back(std::move(watcher));
  warnings_.emplace_back();
  return *watchers_.back();
}

void DriveMonitoring::Start(const Options& options) {
  // Stopping first deactivates every watcher and stops the monitor, so a second Start begins from
  // a clean state.
  Stop();
  capture_ = options.capture;
  monitor_.Start();
  std::vector<std::string> roots = options.dirs;
  if (roots.empty()) {
    for (std::size_t i = 0; i < kDrives; ++i) roots.push_back(platform::DriveRoot(static_cast<char>('C' + i)));
  }
  while (watchers_.size() < roots.size()) AddWatcher();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    watchers_[i]->SetWatchedDir(roots[i]);
    watchers_[i]->SetWatchFirst(options.first);
  }
  // Every watcher is pointed at its folder before any is activated. Watchers beyond roots.size()
  // stay inactive: with two dirs, watchers 2 to 4 stay stopped.
  for (std::size_t i = 0; i < roots.size(); ++i) watchers_[i]->SetActived(true);
  running_ = true;
}

void DriveMonitoring::Stop() {
  // Each watcher's walk of its drive may take a moment to notice: all are
  // told at once, so that they wind down together.
  for (auto& watcher : watchers_) watcher->RequestStop();
  for (auto& watcher : watchers_) watcher->SetActived(false);
  for (std::size_t i = 0; i < warnings_.size(); ++i) SetWarning(i, "");
  // The monitor is stopped only after a Start, so destroying an object that never started leaves
  // it untouched.
  if (running_) monitor_.Stop();
  running_ = false;
}

void DriveMonitoring::Change(TFileOperation operation, const std::string& fileName1,
                             const std::string& fileName2) {
  if (callbacks_.reported) callbacks_.reported(operation, fileName1, fileName2);
  if (capture_) Tell(monitor_.OnChange(operation, fileName1, fileName2));
}

void DriveMonitoring::Recheck() {
  if (running_ && capture_) Tell(monitor_.Tick());
}

void DriveMonitoring::Tell(const std::string& status) const {
  if (!status.empty() && callbacks_.status) callbacks_.status(status);
}

void DriveMonitoring::SetWarning(std::size_t watcher, const std::string& text) {
  // An unchanged text tells nobody, so the Stop that clears already empty warnings sends no
  // callback.
  if (warnings_[watcher] == text) return;
  warnings_[watcher] = text;
  if (callbacks_.warnings) callbacks_.warnings(WarningText());
}

std::string DriveMonitoring::WarningText() const {
  std::string shown;
  for (const std::string& warning : warnings_) {
    if (warning.empty()) continue;
    // Empty warnings are skipped and the rest are joined with a full-width semicolon: "a", "" and
    // "b" give "a；b".
    if (!shown.empty()) shown += "；";
    shown += warning;
  }
  return shown;
}

}  // namespace ravo
