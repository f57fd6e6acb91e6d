#include "pg_failure.h"

#include "utils/async/system_error.h"
#include "utils/pg/pg_link.h"

#include <QRegularExpression>
#include <QStringList>

#include <mutex>
#include <optional>

#if __has_include(<libintl.h>)
#include <libintl.h>
#define QUARROW_HAVE_LIBINTL 1
#endif

namespace quarrow {

namespace {

using Phase = PgFailure::Phase;
using Kind = PgFailure::Kind;

// A path that can never be a directory (/dev/null is none).
constexpr const char *noCatalogues = "/dev/null/none";

// Errno values are small; this covers every one that Linux and macOS define.
constexpr int largestErrno = 255;

// The lines that begin an attempt's error or a server's message; libpq indents its hints.
QStringList messageLines(const QString &message)
{
    QStringList lines;
    for (const QString &line : message.trimmed().split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('\t')) && !line.startsWith(QLatin1Char(' ')))
            lines.append(line.trimmed());
    }
    return lines;
}

// An attempt's line without the server that libpq names before each attempt's error.
QString withoutServer(QString line)
{
    static const QRegularExpression server(QStringLiteral("^connection to server at .*?, port \\d+ failed: "));
    return line.remove(server);
}

// The server's message where libpq lays one out as "SEVERITY:  text": the severity is in the
// server's language, the layout is libpq's own and never translated.
std::optional<QString> serverMessageIn(const QString &line)
{
    static const QRegularExpression layout(QStringLiteral("(?:^|: )\\p{L}+:  (.*)$"));
    const QRegularExpressionMatch match = layout.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

PgFailure serverError(Phase phase, QString message, QString sqlState = {})
{
    PgFailure failure = PgFailure::of(phase, Kind::ServerError);
    failure.serverMessage = std::move(message);
    failure.sqlState = std::move(sqlState);
    return failure;
}

// The errno value whose words are all that an attempt's line says after the server's name.
// The connect runs under EnglishMessagesScope, so libpq wrote them as systemErrorText does.
int systemErrorOf(const QString &detail)
{
    for (int error = 1; error <= largestErrno; ++error) {
        if (detail == systemErrorText(error))
            return error;
    }
    return 0;
}

PgFailure tcpConnectFailure(const QString &line)
{
    const QString detail = withoutServer(line);
    if (const int error = systemErrorOf(detail)) {
        PgFailure failure = PgFailure::of(Phase::TcpConnect, Kind::SystemError);
        failure.systemError = error;
        return failure;
    }
    return PgFailure::other(Phase::TcpConnect, detail);
}

bool anyContains(const QStringList &lines, QLatin1String words)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(words); });
}

// Earlier lines are addresses that failed to connect; the last one got as far as TLS.
PgFailure tlsFailure(const QStringList &lines, bool tlsStarted)
{
    const QString detail = withoutServer(lines.value(lines.size() - 1));
    // OpenSSL's reason, which OpenSSL never translates.
    if (anyContains(lines, QLatin1String("certificate verify failed")))
        return PgFailure::of(Phase::Tls, Kind::UntrustedCertificate);
    // libpq checks the name itself, after OpenSSL accepted the chain.
    if (anyContains(lines, QLatin1String("does not match host name")))
        return PgFailure::of(Phase::Tls, Kind::CertificateNameMismatch);
    if (anyContains(lines, QLatin1String("server closed the connection unexpectedly")))
        return PgFailure::of(Phase::Tls, Kind::ServerClosed);
    if (tlsStarted || detail.contains(QLatin1String("received invalid response to SSL negotiation"))) {
        PgFailure failure = PgFailure::of(Phase::Tls, Kind::TlsError);
        failure.detail = detail;
        return failure;
    }
    // The server answered the request for TLS, and did not agree to it.
    return PgFailure::of(Phase::Tls, Kind::NoTlsOnServer);
}

PgFailure startupFailure(const QStringList &lines)
{
    QString detail = withoutServer(lines.value(lines.size() - 1));
    if (detail.startsWith(QLatin1String("fe_sendauth: "))) {
        PgFailure failure = PgFailure::of(Phase::Startup, Kind::LoginFailed);
        failure.detail = detail.mid(int(qstrlen("fe_sendauth: ")));
        return failure;
    }
    if (anyContains(lines, QLatin1String("server closed the connection unexpectedly")))
        return PgFailure::of(Phase::Startup, Kind::ServerClosed);
    // libpq's TLS layer gave up under the start-up exchange ("SSL error: …").
    if (detail.contains(QLatin1String("SSL"))) {
        PgFailure failure = PgFailure::of(Phase::Startup, Kind::TlsError);
        failure.detail = detail;
        return failure;
    }
    return PgFailure::other(Phase::Startup, detail);
}

} // namespace

void keepLibpqMessagesInEnglish()
{
#ifdef QUARROW_HAVE_LIBINTL
    static std::once_flag once;
    std::call_once(once, [] {
        char *error = nullptr;
        PQconninfoFree(PQconninfoParse("x", &error)); // an error message: libpq binds its catalogue
        PQfreemem(error);
        const QByteArray domain = "libpq5-" + QByteArray::number(PQlibVersion() / 10000);
        bindtextdomain(domain.constData(), noCatalogues);
    });
#endif
}

PgFailure connectFailure(PGconn *pg, PgFailure::Phase phase, bool tlsStarted)
{
    const QStringList lines = messageLines(trimmedText(PQerrorMessage(pg)));
    if (lines.isEmpty())
        return PgFailure::of(phase, Kind::ConnectionLost);
    for (const QString &line : lines) {
        if (const std::optional<QString> message = serverMessageIn(line))
            return serverError(phase, *message);
    }
    switch (phase) {
    case Phase::HostLookup:
    case Phase::TcpConnect:
        return tcpConnectFailure(lines.first());
    case Phase::Tls:
        return tlsFailure(lines, tlsStarted);
    case Phase::Startup:
        if (PQconnectionNeedsPassword(pg))
            return PgFailure::of(phase, Kind::PasswordMissing);
        return startupFailure(lines);
    case Phase::Statement:
    case Phase::Lost:
        break;
    }
    return libpqFailure(lines.join(QLatin1Char('\n')), phase);
}

PgFailure resultFailure(const PGresult *result, PgFailure::Phase phase)
{
    const char *sqlState = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (sqlState && *sqlState) {
        return serverError(phase, serverText(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)),
                           QString::fromLatin1(sqlState));
    }
    return libpqFailure(trimmedText(PQresultErrorMessage(result)), phase);
}

PgFailure libpqFailure(const QString &message, PgFailure::Phase phase)
{
    const QString trimmed = message.trimmed();
    const QString first = withoutServer(trimmed.left(trimmed.indexOf(QLatin1Char('\n'))));
    if (first.isEmpty())
        return PgFailure::of(phase, Kind::ConnectionLost);
    if (first.startsWith(QLatin1String("server closed the connection unexpectedly")))
        return PgFailure::of(phase, Kind::ServerClosed);
    // A server's goodbye that libpq kept in its own message.
    if (const std::optional<QString> server = serverMessageIn(first))
        return serverError(phase, *server);
    return PgFailure::other(phase, first);
}

} // namespace quarrow
