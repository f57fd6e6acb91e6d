#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Captures log lines (category and message) while it lives; restores the previous handler after.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    struct Line {
        QString category;
        QString message;
    };
    QList<Line> lines() const;
    // Messages of one category, in order.
    QStringList messages(const QString &category) const;
    void clear();
};
