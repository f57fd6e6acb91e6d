#include "smtp_mailer.h"

#include <QDateTime>
#include <QLocale>
#include <QUuid>

#include <curl/curl.h>

namespace quarrow {

namespace {

// curl_global_init is not guaranteed to be thread-safe on every build of libcurl, and the
// first mail may be sent from the worker or from a dying thread: do it exactly once.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

void append(SlistPtr &list, const QByteArray &line)
{
    curl_slist *grown = curl_slist_append(list.get(), line.constData());
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// An address inside <...> on the SMTP command line and in headers: no breaks, no brackets.
QString addressSafe(const QString &address)
{
    QString out = SmtpMailer::headerSafe(address);
    out.remove(QLatin1Char('<'));
    out.remove(QLatin1Char('>'));
    return out.trimmed();
}

bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7E || c.unicode() < 0x20)
            return false;
    }
    return true;
}

// RFC 2047 encoded words (each below 75 characters), split on UTF-8 character boundaries.
QByteArray encodedWords(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    int start = 0;
    while (start < utf8.size()) {
        int end = std::min<int>(start + 45, utf8.size());
        while (end < utf8.size() && end > start && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    return out;
}

QByteArray headerText(const QString &value)
{
    const QString safe = SmtpMailer::headerSafe(value);
    return isAscii(safe) ? safe.toLatin1() : encodedWords(safe);
}

QByteArray displayName(const QString &name)
{
    const QString safe = SmtpMailer::headerSafe(name).trimmed();
    if (safe.isEmpty())
        return {};
    if (!isAscii(safe))
        return encodedWords(safe);
    QString quoted = safe;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return '"' + quoted.toLatin1() + '"';
}

QByteArray messageIdDomain(const QString &sender)
{
    const int at = sender.lastIndexOf(QLatin1Char('@'));
    QByteArray domain;
    if (at >= 0) {
        for (QChar c : sender.mid(at + 1)) {
            if (c.isLetterOrNumber() && c.unicode() < 0x80)
                domain += char(c.unicode());
            else if (c == QLatin1Char('.') || c == QLatin1Char('-'))
                domain += char(c.unicode());
        }
    }
    return domain.isEmpty() ? QByteArray("quarrow.invalid") : domain;
}

QByteArray rfc5322Date(const QDateTime &utc)
{
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " +0000";
}

} // namespace

// One multi handle per mailer: it is what lets cancel() wake a transfer that waits on a silent
// server (curl_multi_wakeup), where curl_easy_perform could only be stopped by its time limit.
struct SmtpMailer::Multi {
    CURLM *handle = nullptr;
    std::mutex mutex; // guards the handle against cancel() racing the destructor's cleanup
};

SmtpMailer::SmtpMailer(SmtpSettings settings, int timeoutMs)
    : m_settings(std::move(settings)), m_timeoutMs(timeoutMs), m_multi(std::make_unique<Multi>())
{
    initCurlOnce();
    m_multi->handle = curl_multi_init();
}

SmtpMailer::~SmtpMailer()
{
    std::lock_guard lock(m_multi->mutex);
    if (m_multi->handle)
        curl_multi_cleanup(m_multi->handle);
    m_multi->handle = nullptr;
}

QString SmtpMailer::headerSafe(const QString &value)
{
    QString out = value;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.remove(QChar(0));
    return out;
}

void SmtpMailer::cancel()
{
    m_cancelled = true;
    std::lock_guard lock(m_multi->mutex);
    if (m_multi->handle)
        curl_multi_wakeup(m_multi->handle);
}

SmtpMailer::Outcome SmtpMailer::send(const MailMessage &message)
{
    if (m_cancelled)
        return {Result::Cancelled, QStringLiteral("cancelled")};
    if (!m_multi->handle)
        return {Result::Failed, QStringLiteral("libcurl could not be initialised")};
    EasyPtr easy(curl_easy_init());
    if (!easy)
        return {Result::Failed, QStringLiteral("libcurl could not be initialised")};
    CURL *c = easy.get();

    QString host = addressSafe(m_settings.host);
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QByteArray url = "smtp://" + host.toUtf8() + ':' + QByteArray::number(m_settings.port);
    const QByteArray username = m_settings.username.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QString sender = addressSafe(m_settings.username);
    const QByteArray mailFrom = '<' + sender.toUtf8() + '>';
    const QByteArray caFile = m_settings.caFile.toLocal8Bit();

    SlistPtr recipients;
    QStringList toHeader;
    for (const QString &r : m_settings.recipients) {
        const QString address = addressSafe(r);
        if (address.isEmpty())
            continue;
        append(recipients, '<' + address.toUtf8() + '>');
        toHeader.append(QLatin1Char('<') + address + QLatin1Char('>'));
    }
    if (!recipients)
        return {Result::Failed, QStringLiteral("no recipients")};

    SlistPtr headers;
    append(headers, "Date: " + rfc5322Date(QDateTime::currentDateTimeUtc()));
    append(headers, "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@'
                        + messageIdDomain(sender) + '>');
    const QByteArray name = displayName(m_settings.senderName);
    append(headers, "From: " + (name.isEmpty() ? QByteArray() : name + ' ') + mailFrom);
    append(headers, "To: " + headerText(toHeader.join(QStringLiteral(", "))));
    append(headers, "Subject: " + headerText(m_settings.subject));
    // curl wraps a MIME post in multipart/mixed unless told otherwise; both bodies are the
    // same report, so the reader's program shows one of them.
    append(headers, "Content-Type: multipart/alternative");

    MimePtr mime(curl_mime_init(c));
    // Text parts travel in canonical form: CRLF line ends, whatever the caller used.
    auto canonical = [](const QString &body) {
        QByteArray bytes = body.toUtf8();
        bytes.replace("\r\n", "\n");
        bytes.replace('\r', '\n');
        bytes.replace("\n", "\r\n");
        return bytes;
    };
    const QByteArray text = canonical(message.textBody);
    const QByteArray html = canonical(message.htmlBody);
    curl_mimepart *textPart = curl_mime_addpart(mime.get());
    curl_mime_data(textPart, text.constData(), size_t(text.size()));
    curl_mime_type(textPart, "text/plain; charset=utf-8");
    curl_mime_encoder(textPart, "base64");
    curl_mimepart *htmlPart = curl_mime_addpart(mime.get());
    curl_mime_data(htmlPart, html.constData(), size_t(html.size()));
    curl_mime_type(htmlPart, "text/html; charset=utf-8");
    curl_mime_encoder(htmlPart, "base64");

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // Port 587 speaks plain text first; the session must be upgraded with STARTTLS or dropped.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    // Signals would be process-wide; the resolver's alarm() must not hit other threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(m_timeoutMs));
    curl_easy_setopt(c, CURLOPT_USERNAME, username.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    // Removing a running SMTP transfer makes libcurl finish the mail politely and wait for the
    // server's answer, up to the whole time limit; a transfer that fails by its own callback is
    // dropped at once instead.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &m_cancelled);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, +[](void *cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<std::atomic<bool> *>(cancelled)->load() ? 1 : 0;
    });

    CURLM *multi = m_multi->handle;
    if (curl_multi_add_handle(multi, c) != CURLM_OK)
        return {Result::Failed, QStringLiteral("libcurl could not start the transfer")};
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK || !running)
            break;
        // After a wake-up the next perform runs the progress callback, which ends the transfer.
        curl_multi_poll(multi, nullptr, 0, m_cancelled ? 10 : 1000, nullptr);
    }
    CURLcode code = CURLE_OK;
    bool finished = false;
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
            code = msg->data.result;
            finished = true;
        }
    }
    curl_multi_remove_handle(multi, c);

    if (finished && code == CURLE_OK)
        return {Result::Sent, {}};
    if (m_cancelled)
        return {Result::Cancelled, QStringLiteral("cancelled")};
    if (!finished)
        return {Result::Failed, QStringLiteral("the transfer did not finish")};
    const QString reason = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT)
        return {Result::TimedOut, reason};
    return {Result::Failed, QStringLiteral("%1 (curl error %2)").arg(reason).arg(int(code))};
}

} // namespace quarrow
