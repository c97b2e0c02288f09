/*
 * Reports errors in a critical message box titled with the app title, and runs a handler so that
 * any exception it throws reaches a report callback as text.
 */
#include "app/ErrorReport.h"

#include <QMessageBox>
#include <exception>

#include "capture/ErrorText.h"

namespace ravo {

void ShowErrorReport(QWidget* parent, const std::string& message) {
  QMessageBox::critical(parent, QString::fromLocal8Bit(kAppTitle),
                        QString::fromLocal8Bit(ErrorReportText(message)));
}

void Guarded(const std::function<void()>& handler,
             const std::function<void(const std::string&)>& report) {
  try {
    handler();
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    // Other thrown types have no what() text, so a fixed message is reported instead.
    report("未知错误");
  }
}

}  // namespace ravo
