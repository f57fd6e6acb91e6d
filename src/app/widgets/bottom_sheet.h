#pragma once

#include "utils/async/one_shot.h"
#include "quarrow_export.h"
#include "widgets/icon.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

class QVBoxLayout;
class QPushButton;

namespace quarrow {

// A sheet that rises from the bottom of the window over a dimmed barrier, offering a list of
// entries. choose() completes with the index of the entry tapped, or -1 when the sheet was
// dismissed (a tap on the barrier, Escape, the window going away).
class QUARROW_EXPORT BottomSheet : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString title;
        QString subtitle; // may be empty
        Icon icon; // none: no icon
    };

    static constexpr int dismissed = -1;
    static constexpr int animationMs = 200;

    BottomSheet(const QList<Entry> &entries, QWidget *context);
    ~BottomSheet() override;

    QPushButton *entryButton(int index) const { return m_buttons.value(index); }
    int entryCount() const { return m_buttons.size(); }

    // Rises and waits for the choice.
    QCoro::Task<int> choose();

    // Builds a sheet over the context's window, waits for the choice, deletes the sheet.
    static QCoro::Task<int> show(QWidget *context, QList<Entry> entries);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void close(int index);
    QRect panelRect() const;

    QWidget *m_panel = nullptr;
    QList<QPushButton *> m_buttons;
    OneShot<int> m_answer;
    QPointer<QWidget> m_previousFocus;
};

} // namespace quarrow
