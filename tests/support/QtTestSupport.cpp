/*
 * Implements the Qt test helpers: waits that keep the event loop running, and LocalHttpServer.
 * Each server socket collects its request head and is answered once, from the replies, required
 * headers and hit counts that Serve and Require set up. A socket deletes itself when it
 * disconnects.
 */
#include "tests/support/QtTestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTcpSocket>
#include <algorithm>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace ravo::test {

bool WaitForQt(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  // Hands WaitFor a step that processes queued events for up to 20 ms, so signals and socket data
  // arrive during the wait.
  return WaitFor(condition, timeout,
                 [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

void RunEventsFor(std::chrono::milliseconds time) {
  // A condition that never holds makes the wait last the whole given time.
  WaitForQt([] { return false; }, time);
}

LocalHttpServer::LocalHttpServer() {
  // Listens on a port the system picks, which Url reads back.
  if (!server_.listen(QHostAddress::LocalHost)) throw std::runtime_error("cannot listen");
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    // Takes every pending connection, since one signal may stand for several.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
    }
  });
}

void LocalHttpServer::Serve(const QByteArray& target, const QString& html) {
  Serve(target, Reply{html.toUtf8(), 200, "Content-Type: text/html; charset=utf-8\r\n"});
}

void LocalHttpServer::Serve(const QByteArray& target, const Reply& reply) {
  replies_[target] = reply;
}

QString LocalHttpServer::Url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

// Answers once the whole request head has arrived, then closes.
void LocalHttpServer::Answer(QTcpSocket* socket) {
  // The head read so far is kept as a property on the socket, so a head split across several reads
  // is joined before the answer.
  const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
  socket->setProperty("head", head);
  if (!head.contains("\r\n\r\n")) return;
  // The target is the second word of the first line: "GET /a HTTP/1.1" gives "/a".
  const QByteArray target = head.left(head.indexOf("\r\n")).split(' ').value(1);
  ++hits_[target];
  Reply reply = replies_.value(target, Reply{"not found", 404, {}});
  for (const QByteArray& line : needs_.value(target)) {
    // Every required line must appear as a whole header line; a missing one turns even a served
    // reply into 403.
    if (!head.contains("\r\n" + line + "\r\n")) reply = Reply{"forbidden", 403, {}};
  }
  // A range of a whole answer, as players reading a file in pieces ask.
  static const QRegularExpression range(QStringLiteral("\r\nRange: *bytes=(\\d+)-(\\d*)\r\n"),
                                        QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch asked = range.match(QString::fromLatin1(head));
  // Ranges are honoured only for full 200 replies.
  if (asked.hasMatch() && reply.status == 200 && reply.sendOnly < 0) {
    const qsizetype first = asked.captured(1).toLongLong();
    // For a 10-byte body, "bytes=2-" gives 2 to 9 and "bytes=5-99" is clamped to 5 to 9.
    // "bytes=12-" fails first <= last and is sent whole as 200.
    const qsizetype last = asked.captured(2).isEmpty() ? reply.body.size() - 1
                                                       : std::min(asked.captured(2).toLongLong(), reply.body.size() - 1);
    if (first <= last) {
      reply.headers += "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/" +
                       QByteArray::number(reply.body.size()) + "\r\n";
      reply.body = reply.body.mid(first, last - first + 1);
      reply.status = 206;
    }
  }
  const QByteArray body = reply.sendOnly < 0 ? reply.body : reply.body.left(reply.sendOnly);
  // Content-Length states the full body even when sendOnly cuts what is written, so the client
  // keeps waiting.
  socket->write("HTTP/1.0 " + QByteArray::number(reply.status) + " Reply\r\n" + reply.headers +
                "Content-Length: " + QByteArray::number(reply.body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
  if (reply.sendOnly < 0) socket->disconnectFromHost();
}

}  // namespace ravo::test
