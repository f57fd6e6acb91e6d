#pragma once

#include "quarrow_export.h"

#include <QWidget>

#include <functional>

class QButtonGroup;
class QToolButton;
class QVBoxLayout;

namespace quarrow {

class PreferenceStore;

// The four tabs behind a fixed bottom tab bar. Only the current tab's screen exists.
class QUARROW_EXPORT HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(PreferenceStore &preferences, QWidget *parent = nullptr);

    int currentIndex() const { return m_currentIndex; }
    QWidget *currentScreen() const { return m_current; }
    void setCurrentIndex(int index);
    QToolButton *tabButton(int index) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void showTab(int index);
    void styleTabs();

    PreferenceStore &m_preferences;
    QList<std::function<QWidget *()>> m_tabs; // the four tab screen descriptions
    QList<QToolButton *> m_buttons;
    QVBoxLayout *m_body = nullptr;
    QWidget *m_current = nullptr;
    int m_currentIndex = 0;
};

} // namespace quarrow
