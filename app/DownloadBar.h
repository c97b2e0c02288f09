// The downloads of the browser panes. A download the user asked for (a
// click or a key press in the pane shortly before, or the file at an
// address the user typed) is saved into the user's download folder under the name the page
// suggests, never over a file that is there. One a page starts on its own
// is held, nothing of it on the disk, and the bar asks once per page, in a
// row of its own: allowed, the page's held and later downloads go on;
// refused, unanswered or left, they are dropped.
//
// The bar below the panes shows the newest three downloads with their
// progress, a way to cancel them and how they ended, then how many more
// there are; it takes no more than about a sixth of the panes' height, and
// a finished row can be closed. A download that fails or is cancelled
// leaves no file behind.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/DownloadGate.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;

namespace ravo {

class TDownloadBar : public QWidget {
 public:
  // Where downloads go; asked at each download (the folder may change).
  using FolderFn = std::function<std::string()>;

  // The question a page's own downloads raise.
  static constexpr char kQuestion[] = "此网页要自动下载文件，是否允许？";
  // The most downloads a page holds while the question is out.
  static constexpr std::size_t kMaxHeld = 50;
  // Download rows shown at once; the rest are counted.
  static constexpr std::size_t kRowsShown = 3;

  TDownloadBar(QWebEngineProfile* profile, FolderFn folder, QWidget* parent);
  ~TDownloadBar() override;

  // What each download row shows, newest first, shown or counted (for tests).
  QStringList Lines() const;

  // Cancels every download that is running (as its cancel button does).
  void CancelAll();

  // The user typed the address the page loads (the address line): when it
  // is a file, its download goes on.
  void AddressTyped(QWebEnginePage* page, const QUrl& url);

  // A download was saved whole at path, from address (noted beside the file
  // as browsers do).
  std::function<void(const std::string& path, const std::string& address)> OnSaved;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Item {
    QPointer<QWebEngineDownloadRequest> request;
    std::string path;
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel = nullptr;  // "关闭" once the download has ended
    bool finished = false;
  };
  struct Held {
    QUrl url;
    QString name;
  };
  struct Question {
    QPointer<QWebEnginePage> page;
    QWidget* row = nullptr;
    std::vector<Held> held;
  };

  void Requested(QWebEngineDownloadRequest* request);
  bool IsTypedAddress(const QWebEngineDownloadRequest& request);
  void Start(QWebEngineDownloadRequest* request);
  void Hold(QWebEngineDownloadRequest* request, QWebEnginePage* page);
  void Ask(QWebEnginePage* page);
  void Answer(QWebEnginePage* page, bool allowed);
  void Left(QWebEnginePage* page);
  void Watch(QWebEnginePage* page);
  void PageLeft();  // the sender, a page, has gone to another address
  Question* QuestionOf(const QWebEnginePage* page);
  void DropQuestion(const QWebEnginePage* page);
  Item& AddRow(const QString& name);
  void Show(Item& item);
  void Finish(Item& item);
  void Close(Item* item);
  void ClearFinished();
  void Relayout();

  FolderFn folder_;
  DownloadGate gate_;
  std::vector<std::unique_ptr<Item>> items_;        // oldest first
  std::vector<std::unique_ptr<Question>> questions_;
  struct Typed {
    QPointer<QWebEnginePage> page;
    QUrl url;
  };
  std::vector<Typed> typed_;  // the address typed for each pane, until it downloads
  QWidget* rows_;
  QVBoxLayout* rowsLayout_;
  QLabel* more_;
};

}  // namespace ravo
