#pragma once

#include "quarrow_export.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace quarrow {

// The bar at the top of a screen or page: an optional back control, the title, actions.
// The back control pops the page that holds the bar from its Navigator.
class QUARROW_EXPORT TitleBar : public QWidget {
    Q_OBJECT
public:
    enum BackControl { WithoutBack, WithBack };

    explicit TitleBar(const QString &title, BackControl back = WithoutBack, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    QLabel *titleLabel() const { return m_title; }
    QToolButton *backButton() const { return m_back; }
    // Adds a control at the end of the bar (after the ones added before).
    void addAction(QWidget *action);

Q_SIGNALS:
    void backRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void styleBack();

    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QHBoxLayout *m_actions = nullptr;
};

} // namespace quarrow
