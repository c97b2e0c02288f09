#include "app/PartReceiver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include "media/fetch/PartUpload.h"

namespace ravo {
namespace {

// What every answer says: any page may send (the token decides), and a
// page on the internet may reach this address (a browser asks first).
const QByteArray kAllowed =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST\r\n"
    "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Private-Network: true\r\n";

// The one answer of a connection: nothing more it sends is read.
void Answer(QTcpSocket* socket, const char* status) {
  QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
  socket->write(QByteArray("HTTP/1.1 ") + status + "\r\n" + kAllowed +
                "Content-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

}  // namespace

TPartReceiver::TPartReceiver(PartFn part) : part_(std::move(part)), context_(new QObject) {
  thread_.setObjectName(QStringLiteral("ravo-part-receiver"));
  context_->moveToThread(&thread_);
  thread_.start();
  // Made, listening and served on the thread; the address is known once
  // the thread has it listening.
  QMetaObject::invokeMethod(
      context_,
      [this] {
        server_ = new QTcpServer;
        QObject::connect(server_, &QTcpServer::newConnection, server_, [this] { Accept(); });
        if (server_->listen(QHostAddress::LocalHost)) {
          address_ = "http://127.0.0.1:" + std::to_string(server_->serverPort()) + "/";
        }
      },
      Qt::BlockingQueuedConnection);
}

TPartReceiver::~TPartReceiver() {
  QMetaObject::invokeMethod(
      context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
  delete context_;
}

// Each connection: the head, then the body it announces, then the part
// goes on; anything else is refused and closed.
void TPartReceiver::Accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (open_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++open_;
    socket->setParent(server_);
    auto received = std::make_shared<std::string>();
    auto upload = std::make_shared<std::optional<media::PartUpload>>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
      --open_;
      socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received, upload] {
      // Straight into the part's own buffer.
      const std::size_t had = received->size();
      received->resize(had + static_cast<std::size_t>(socket->bytesAvailable()));
      received->resize(had + static_cast<std::size_t>(std::max<qint64>(0, socket->read(received->data() + had,
                                                                                         received->size() - had))));
      if (!*upload) {
        std::optional<std::size_t> end = media::UploadHeadEnd(*received);
        if (!end) {
          if (received->size() > media::PartUpload::kMaxHead) Answer(socket, "400 Bad Request");
          return;
        }
        *upload = media::ReadPartUpload(std::string_view(*received).substr(0, *end));
        if (!*upload) return Answer(socket, "400 Bad Request");
        if ((*upload)->preflight) return Answer(socket, "204 No Content");
        received->erase(0, *end);
        // What a connection says it will send is not taken on trust.
        received->reserve(std::min<std::uint64_t>((*upload)->length, 16 << 20));
      }
      const media::PartUpload& u = **upload;
      if (received->size() < u.length) return;
      received->resize(u.length);
      part_(u.token, u.id, u.status, u.total, std::move(*received));
      received->clear();
      Answer(socket, "200 OK");
    });
  }
}

}  // namespace ravo
