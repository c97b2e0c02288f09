#include "app/BatchSaveDialog.h"

#include <QProgressDialog>
#include <QTimer>

#include "app/ErrorReport.h"
#include "app/QtText.h"
#include "watch/MainThreadDispatcher.h"

namespace ravo {

TBatchSaveDialog::TBatchSaveDialog(QWidget* parent, MainThreadDispatcher& dispatcher)
    : QObject(parent), parent_(parent), dispatcher_(dispatcher) {}

// A batch still saving is stopped and waited for by its own destructor.
TBatchSaveDialog::~TBatchSaveDialog() = default;

bool TBatchSaveDialog::Start(std::vector<SaveItem> items, const std::string& folder) {
  if (batch_) return false;
  const int total = static_cast<int>(items.size());
  dialog_ = new QProgressDialog(QStringLiteral("正在保存…"), QStringLiteral("停止"), 0, total, parent_);
  dialog_->setWindowTitle(Text(kAppTitle));
  dialog_->setWindowModality(Qt::WindowModal);
  dialog_->setMinimumDuration(500);
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  dialog_->setValue(0);
  connect(dialog_, &QProgressDialog::canceled, this, [this] {
    if (batch_) batch_->RequestStop();
  });
  auto progress = [this](const BatchSaveProgress& p) {
    if (!dialog_) return;
    dialog_->setLabelText(Text("正在保存 " + std::to_string(p.done + 1) + "/" +
                               std::to_string(p.total) + "：" + p.name));
    dialog_->setValue(static_cast<int>(p.done));
  };
  auto done = [this, folder](const BatchSaveResult& result) { Finish(result, folder); };
  batch_ = std::make_unique<BatchSave>(dispatcher_, std::move(items), folder, progress, done);
  return true;
}

void TBatchSaveDialog::Finish(const BatchSaveResult& result, const std::string& folder) {
  if (dialog_) {
    // Reset first: that stops the timer that would show it again inside the
    // event loop of the report below. Deleted later, since a modal dialog's
    // setValue lets events in and may be on the stack here.
    dialog_->reset();
    dialog_->hide();
    dialog_->deleteLater();
    dialog_ = nullptr;
  }
  // The batch is in the middle of calling this: it goes once that is over.
  QTimer::singleShot(0, this, [this] { batch_.reset(); });
  if (OnFinished) OnFinished(BatchSaveSummary(result, folder), !result.failures.empty());
}

}  // namespace ravo
