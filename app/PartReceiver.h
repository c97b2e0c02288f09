// The program's own address on 127.0.0.1, where the panes' pages hand over
// the bytes of the parts they fetched for it (media/fetch/PartUpload), on a
// thread of its own: the window never reads them. Each upload names a
// fetch's secret token, which only that fetch's page is told; what comes
// is data only, bounded, and given on as it is.
#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;

namespace ravo {

class TPartReceiver : public QObject {
 public:
  // On the receiver's thread: the upload's token, request id, status,
  // whole length (when told) and bytes.
  using PartFn = std::function<void(std::string token, std::uint64_t id, int status,
                                    std::optional<std::uint64_t> total, std::string bytes)>;

  static constexpr int kMaxConnections = 32;

  explicit TPartReceiver(PartFn part);
  ~TPartReceiver() override;

  // "http://127.0.0.1:<port>/", empty when it could not listen.
  std::string Address() const { return address_; }

 private:
  void Accept();

  PartFn part_;
  QThread thread_;
  QObject* context_;              // on thread_: where the server is made and served
  QTcpServer* server_ = nullptr;  // on thread_
  std::string address_;
  int open_ = 0;
};

}  // namespace ravo
