/*
 * Asks a question in a topmost box whose Yes and No buttons get relabelled texts with their own
 * keyboard accelerators, and reports whether Yes was pressed.
 */
#include "app/velDialogs.h"

#include <QMessageBox>
#include <QPushButton>

namespace ravo {

bool AskYesNo(const std::string& question) {
  // The question is read as text in the local 8-bit encoding.
  QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QString::fromLocal8Bit(question),
                  QMessageBox::Yes | QMessageBox::No);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
  box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
  // Any ending other than Yes gives false.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace ravo
