#pragma once

#include "quarrow_export.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace quarrow {

// A short message at the bottom of the window, over whatever page is current (so it stays
// while a page closes underneath it). It slides and fades in, and goes after its time.
// A new message replaces the one shown.
class QUARROW_EXPORT MessageBar : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Info, Success, Warning };

    static constexpr int defaultDurationMs = 4000;

    // Shows the text over the window that holds `context`; returns the bar (owned by the window).
    static MessageBar *show(QWidget *context, const QString &text, Kind kind = Kind::Info,
                            int durationMs = defaultDurationMs);
    // The bar currently shown over the window that holds `context`, if any.
    static MessageBar *current(const QWidget *context);

    QString text() const;
    Kind kind() const { return m_kind; }
    static QColor color(Kind kind);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MessageBar(QWidget *window, const QString &text, Kind kind, int durationMs);
    void place();
    QPoint restingPosition() const;

    QLabel *m_label = nullptr;
    Kind m_kind;
    QTimer *m_timer = nullptr;
};

} // namespace quarrow
