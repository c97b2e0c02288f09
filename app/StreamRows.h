// The rows below the panes for the streams their pages play: each offers
// "下载完整视频" (the best quality; its arrow lists the others), then shows
// the fetch's progress (percent, megabytes, speed, time left) with "停止",
// and how it ended (the file, the times missing) with "关闭". Hidden while
// there is no stream.
#pragma once

#include <QWidget>
#include <map>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ravo {

class TWholeStreams;

class TStreamRows : public QWidget {
 public:
  static constexpr char kFetchWhole[] = "下载完整视频";

  TStreamRows(TWholeStreams& streams, QWidget* parent);

  // What each row says, in order (for tests).
  QStringList Lines() const;

  // Shows the streams as they are now.
  void Update();

 private:
  struct Row {
    QWidget* widget = nullptr;
    QLabel* label = nullptr;
    QProgressBar* progress = nullptr;
    QToolButton* fetch = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* close = nullptr;
  };
  Row MakeRow(int id);

  TWholeStreams& streams_;
  QVBoxLayout* layout_;
  std::map<int, Row> rows_;
};

}  // namespace ravo
