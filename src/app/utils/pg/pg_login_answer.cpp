/*
 * Peeks at the server's first login reply and, when it is an error too long for libpq, reads it
 * off the connection itself. head() only peeks, so whatever it does not claim is still there for
 * libpq to read. It also stores the announced length, which readError() relies on, so head() must
 * have returned LongError first. readError() consumes the message for good and turns its fields
 * into a PgFailure. Both go through peek() and read(), which give TLS and plain sockets the same
 * results.
 */
#include "pg_login_answer.h"

#include "utils/pg/pg_text.h"

#include <QByteArray>
#include <QtEndian>

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace quarrow {

namespace {

// libpq 15 reads an error at login that is longer than this as the text of a pre-3.0 server.
constexpr quint32 libpqLoginErrorLimit = 30000;

// Bytes of the message field that are kept: enough for serverTextLength UTF-16 units.
constexpr qsizetype keptMessageBytes = 4 * serverTextLength;

constexpr int headSize = 5; // the message type and its length

} // namespace

// The TLS session is borrowed from libpq, so this object must not outlive the connection.
PgLoginAnswer::PgLoginAnswer(PGconn *pg)
    : m_socket(PQsocket(pg)), m_tls(PQsslInUse(pg) ? static_cast<SSL *>(PQsslStruct(pg, "OpenSSL")) : nullptr)
{
}

PgLoginAnswer::Head PgLoginAnswer::head()
{
    if (m_socket < 0)
        return Head::Other;
    unsigned char bytes[headSize];
    const qsizetype got = peek(bytes, headSize);
    if (got == wouldBlock)
        return Head::Incomplete;
    // End of stream and a failed peek land here too, leaving libpq to meet and report them.
    if (got <= 0 || bytes[0] != 'E')
        return Head::Other;
    if (got < headSize)
        // Over TLS a peek sees one record only: one shorter than the head is nothing a server
        // sends with a long error, and libpq reads it as usual.
        return m_tls ? Head::Other : Head::Incomplete;
    m_length = qFromBigEndian<quint32>(bytes + 1);
    return m_length > libpqLoginErrorLimit ? Head::LongError : Head::Other;
}

PgFailure PgLoginAnswer::readError(std::chrono::steady_clock::time_point deadline)
{
    PgFailure failure = PgFailure::of(PgFailure::Phase::Startup, PgFailure::Kind::ServerError);
    unsigned char head[headSize];
    if (read(head, headSize) != headSize) {
        failure.unreadMessageBytes = m_length;
        return failure;
    }
    QByteArray sqlState, message;
    qsizetype messageUnits = 0;
    bool messageSeen = false;
    char field = 0; // the field being read; 0 between fields
    bool ended = false;
    unsigned char buffer[64 << 10];
    // The announced length counts its own four bytes but not the type byte: 40000 leaves 39996
    // bytes to read. The field state lives outside this loop because a field may span several
    // reads.
    for (qint64 left = qint64(m_length) - 4; left > 0 && !ended;) {
        const qsizetype got = read(buffer, int(std::min<qint64>(left, sizeof buffer)));
        if (got == wouldBlock) {
            if (!waitReadable(deadline))
                break; // what came so far is what the server said
            continue;
        }
        if (got <= 0)
            break;
        left -= got;
        for (qsizetype i = 0; i < got && !ended; ++i) {
            const char c = char(buffer[i]);
            if (field == 0) {
                field = c;
                // A zero where a field type is due ends the message; elsewhere it only ends the
                // field's text.
                ended = c == 0;
                messageSeen = messageSeen || c == 'M';
            } else if (c == 0) {
                field = 0;
            } else if (field == 'C' && sqlState.size() < 5) {
                sqlState.append(c);
            } else if (field == 'M') {
                if (message.size() < keptMessageBytes)
                    message.append(c);
                const auto b = static_cast<unsigned char>(c);
                // Counts UTF-16 units over the whole message, even past the kept bytes:
                // continuation bytes add 0, other bytes 1, four-byte leads 2. So C3 A9 counts 1
                // and F0 9F 98 80 counts 2.
                messageUnits += ((b & 0xC0) != 0x80) + (b >= 0xF0);
            }
        }
    }
    failure.sqlState = QString::fromLatin1(sqlState);
    failure.serverMessage = PgText::toString(message.first(PgText::prefixLength(message, serverTextLength)));
    if (messageUnits > failure.serverMessage.size())
        failure.serverMessage = withLeftOut(failure.serverMessage, messageUnits - failure.serverMessage.size());
    if (!messageSeen)
        failure.unreadMessageBytes = m_length;
    return failure;
}

qsizetype PgLoginAnswer::peek(unsigned char *buffer, int size)
{
    if (m_tls) {
        const int got = SSL_peek(m_tls, buffer, size);
        if (got > 0)
            return got;
        const int error = SSL_get_error(m_tls, got);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? wouldBlock : failed;
    }
    const ssize_t got = ::recv(m_socket, buffer, size_t(size), MSG_PEEK | MSG_DONTWAIT);
    if (got >= 0)
        return got;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? wouldBlock : failed;
}

qsizetype PgLoginAnswer::read(unsigned char *buffer, int size)
{
    if (m_tls) {
        const int got = SSL_read(m_tls, buffer, size);
        if (got > 0)
            return got;
        const int error = SSL_get_error(m_tls, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return wouldBlock;
        // An orderly TLS shutdown becomes 0, as recv() reports the end of a plain stream.
        return error == SSL_ERROR_ZERO_RETURN ? 0 : failed;
    }
    const ssize_t got = ::recv(m_socket, buffer, size_t(size), MSG_DONTWAIT);
    if (got >= 0)
        return got;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? wouldBlock : failed;
}

bool PgLoginAnswer::waitReadable(std::chrono::steady_clock::time_point deadline) const
{
    using namespace std::chrono;
    // Rounded up, so that 0.3 ms left still waits 1 ms instead of counting as expired.
    const auto wait = ceil<milliseconds>(deadline - steady_clock::now()).count();
    pollfd readable{.fd = m_socket, .events = POLLIN, .revents = 0};
    // A poll() error such as an interrupting signal also counts as readable: the caller reads
    // again and, if nothing came, returns here with the remaining time recomputed.
    return wait > 0 && ::poll(&readable, 1, int(std::min<qint64>(wait, 60000))) != 0;
}

} // namespace quarrow
