// The window's side of saving many rows at once: the progress dialog with
// its "停止" button while the engine's BatchSave copies on its worker, and
// the report at the end. The copying itself is the engine's.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/BatchSave.h"

class QProgressDialog;
class QWidget;

namespace ravo {

class MainThreadDispatcher;

class TBatchSaveDialog : public QObject {
  Q_OBJECT
 public:
  TBatchSaveDialog(QWidget* parent, MainThreadDispatcher& dispatcher);
  ~TBatchSaveDialog() override;

  // Starts saving the items into the folder, the progress shown over the
  // parent; false while a batch is still under way.
  bool Start(std::vector<SaveItem> items, const std::string& folder);

  // True while a batch is saving.
  bool Saving() const { return batch_ != nullptr; }

  // At the end: what was saved, stopped and failed (BatchSaveSummary), and
  // whether anything failed.
  std::function<void(const std::string& summary, bool failed)> OnFinished;

 private:
  void Finish(const BatchSaveResult& result, const std::string& folder);

  QWidget* parent_;
  MainThreadDispatcher& dispatcher_;
  std::unique_ptr<BatchSave> batch_;
  QProgressDialog* dialog_ = nullptr;
};

}  // namespace ravo
