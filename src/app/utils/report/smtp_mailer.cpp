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
struct MultiDeleter {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

// An easy handle added to a multi handle for one transfer, and removed again however it ends:
// it must leave the multi handle before it is cleaned up.
class AttachedTransfer {
public:
    AttachedTransfer(CURLM *multi, CURL *easy)
        : m_multi(multi), m_easy(easy), m_attached(curl_multi_add_handle(multi, easy) == CURLM_OK)
    {
    }
    ~AttachedTransfer()
    {
        if (m_attached)
            curl_multi_remove_handle(m_multi, m_easy);
    }
    AttachedTransfer(const AttachedTransfer &) = delete;
    AttachedTransfer &operator=(const AttachedTransfer &) = delete;

    bool attached() const { return m_attached; }

private:
    CURLM *m_multi;
    CURL *m_easy;
    bool m_attached;
};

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

// Everything libcurl reads while one mail is on its way. The easy handle is declared last, so it
// is cleaned up before the lists and the MIME body it points at are freed.
struct Transfer {
    QByteArray url;
    QByteArray username;
    QByteArray password;
    QByteArray mailFrom;
    QByteArray caFile;
    QByteArray text;
    QByteArray html;
    SlistPtr recipients;
    SlistPtr headers;
    MimePtr mime;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    EasyPtr easy;
};

QByteArray smtpUrl(const QString &configuredHost, int port)
{
    QString host = addressSafe(configuredHost);
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return "smtp://" + host.toUtf8() + ':' + QByteArray::number(port);
}

// The envelope's RCPT list; gives the To header's addresses, in the same order.
QStringList addRecipients(Transfer &transfer, const QStringList &recipients)
{
    QStringList toHeader;
    for (const QString &r : recipients) {
        const QString address = addressSafe(r);
        if (address.isEmpty())
            continue;
        append(transfer.recipients, '<' + address.toUtf8() + '>');
        toHeader.append(QLatin1Char('<') + address + QLatin1Char('>'));
    }
    return toHeader;
}

void addHeaders(Transfer &transfer, const SmtpSettings &settings, const QString &sender, const QStringList &toHeader)
{
    SlistPtr &headers = transfer.headers;
    append(headers, "Date: " + rfc5322Date(QDateTime::currentDateTimeUtc()));
    append(headers, "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@'
                        + messageIdDomain(sender) + '>');
    const QByteArray name = displayName(settings.senderName);
    append(headers, "From: " + (name.isEmpty() ? QByteArray() : name + ' ') + transfer.mailFrom);
    append(headers, "To: " + headerText(toHeader.join(QStringLiteral(", "))));
    append(headers, "Subject: " + headerText(settings.subject));
    // curl wraps a MIME post in multipart/mixed unless told otherwise; both bodies are the
    // same report, so the reader's program shows one of them.
    append(headers, "Content-Type: multipart/alternative");
}

// Text parts travel in canonical form: CRLF line ends, whatever the caller used.
QByteArray canonicalLines(const QString &body)
{
    QByteArray bytes = body.toUtf8();
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    bytes.replace("\n", "\r\n");
    return bytes;
}

void addMimePart(curl_mime *mime, const QByteArray &data, const char *type)
{
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_data(part, data.constData(), size_t(data.size()));
    curl_mime_type(part, type);
    curl_mime_encoder(part, "base64");
}

void addMimeBody(Transfer &transfer, const MailMessage &message)
{
    transfer.text = canonicalLines(message.textBody);
    transfer.html = canonicalLines(message.htmlBody);
    transfer.mime.reset(curl_mime_init(transfer.easy.get()));
    addMimePart(transfer.mime.get(), transfer.text, "text/plain; charset=utf-8");
    addMimePart(transfer.mime.get(), transfer.html, "text/html; charset=utf-8");
}

void setOptions(Transfer &transfer, int timeoutMs, std::atomic<bool> *cancelled)
{
    CURL *c = transfer.easy.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, transfer.url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // Port 587 speaks plain text first; the session must be upgraded with STARTTLS or dropped.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!transfer.caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, transfer.caFile.constData());
    // Signals would be process-wide; the resolver's alarm() must not hit other threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeoutMs));
    curl_easy_setopt(c, CURLOPT_USERNAME, transfer.username.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, transfer.password.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, transfer.mailFrom.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, transfer.recipients.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, transfer.headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, transfer.mime.get());

    // Removing a running SMTP transfer makes libcurl finish the mail politely and wait for the
    // server's answer, up to the whole time limit; a transfer that fails by its own callback is
    // dropped at once instead.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancelled);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, +[](void *flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0;
    });
}

struct Performed {
    bool started = false;
    bool finished = false;
    CURLcode code = CURLE_OK;
};

Performed perform(CURLM *multi, CURL *easy, const std::atomic<bool> &cancelled)
{
    const AttachedTransfer attached(multi, easy);
    if (!attached.attached())
        return {};
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK || !running)
            break;
        // After a wake-up the next perform runs the progress callback, which ends the transfer.
        curl_multi_poll(multi, nullptr, 0, cancelled ? 10 : 1000, nullptr);
    }
    Performed performed{true, false, CURLE_OK};
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            performed.code = msg->data.result;
            performed.finished = true;
        }
    }
    return performed;
}

SmtpMailer::Outcome outcomeOf(const Performed &performed, bool cancelled, const char *errorBuffer)
{
    using Result = SmtpMailer::Result;
    if (!performed.started)
        return {Result::Failed, QStringLiteral("libcurl could not start the transfer")};
    if (performed.finished && performed.code == CURLE_OK)
        return {Result::Sent, {}};
    if (cancelled)
        return {Result::Cancelled, QStringLiteral("cancelled")};
    if (!performed.finished)
        return {Result::Failed, QStringLiteral("the transfer did not finish")};
    const QString reason = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(performed.code));
    if (performed.code == CURLE_OPERATION_TIMEDOUT)
        return {Result::TimedOut, reason};
    return {Result::Failed, QStringLiteral("%1 (curl error %2)").arg(reason).arg(int(performed.code))};
}

} // namespace

// One multi handle per mailer: it is what lets cancel() wake a transfer that waits on a silent
// server (curl_multi_wakeup), where curl_easy_perform could only be stopped by its time limit.
struct SmtpMailer::Multi {
    MultiPtr handle;
    std::mutex mutex; // guards the handle against cancel() racing the destructor's cleanup
};

SmtpMailer::SmtpMailer(SmtpSettings settings, int timeoutMs)
    : m_settings(std::move(settings)), m_timeoutMs(timeoutMs), m_multi(std::make_unique<Multi>())
{
    initCurlOnce();
    m_multi->handle.reset(curl_multi_init());
}

SmtpMailer::~SmtpMailer()
{
    std::lock_guard lock(m_multi->mutex);
    m_multi->handle.reset();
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
        curl_multi_wakeup(m_multi->handle.get());
}

SmtpMailer::Outcome SmtpMailer::send(const MailMessage &message)
{
    if (m_cancelled)
        return {Result::Cancelled, QStringLiteral("cancelled")};
    Transfer transfer;
    if (m_multi->handle)
        transfer.easy.reset(curl_easy_init());
    if (!transfer.easy)
        return {Result::Failed, QStringLiteral("libcurl could not be initialised")};

    const QString sender = addressSafe(m_settings.username);
    transfer.url = smtpUrl(m_settings.host, m_settings.port);
    transfer.username = m_settings.username.toUtf8();
    transfer.password = m_settings.password.toUtf8();
    transfer.mailFrom = '<' + sender.toUtf8() + '>';
    transfer.caFile = m_settings.caFile.toLocal8Bit();
    const QStringList toHeader = addRecipients(transfer, m_settings.recipients);
    if (!transfer.recipients)
        return {Result::Failed, QStringLiteral("no recipients")};
    addHeaders(transfer, m_settings, sender, toHeader);
    addMimeBody(transfer, message);
    setOptions(transfer, m_timeoutMs, &m_cancelled);

    const Performed performed = perform(m_multi->handle.get(), transfer.easy.get(), m_cancelled);
    return outcomeOf(performed, m_cancelled, transfer.errorBuffer);
}

} // namespace quarrow
