#pragma once

#include "quarrow_export.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace quarrow {

struct SmtpSettings {
    QString host; // empty disables sending: reports are logged and dropped
    int port = 587;
    QString username; // also the sender address
    QString password;
    QString senderName;
    QStringList recipients;
    QString subject;
    QString caFile; // empty: the system's trusted CAs
};

struct MailMessage {
    QString textBody;
    QString htmlBody;
};

// Sends one e-mail at a time over SMTP with STARTTLS required and the server certificate
// verified. send() blocks for up to the time limit, so it runs on a worker thread (or in a
// process that is about to end); cancel() may be called from any other thread.
class QUARROW_EXPORT SmtpMailer {
public:
    enum class Result { Sent, Failed, TimedOut, Cancelled };
    struct Outcome {
        Result result = Result::Failed;
        QString detail; // libcurl's reason on failure; never holds the password
    };

    explicit SmtpMailer(SmtpSettings settings, int timeoutMs = 5000);
    ~SmtpMailer();
    SmtpMailer(const SmtpMailer &) = delete;
    SmtpMailer &operator=(const SmtpMailer &) = delete;

    const SmtpSettings &settings() const { return m_settings; }

    Outcome send(const MailMessage &message);
    // Ends a send in progress at once and makes later ones return Cancelled.
    void cancel();

    // Header values never carry line breaks: a CR or LF would start a header of the caller's choosing.
    static QString headerSafe(const QString &value);

private:
    struct Multi;
    SmtpSettings m_settings;
    int m_timeoutMs;
    std::unique_ptr<Multi> m_multi;
    std::atomic<bool> m_cancelled{false};
};

} // namespace quarrow
