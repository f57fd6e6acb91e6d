#pragma once

#include "utils/async/one_shot.h"
#include "quarrow_export.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QStackedWidget>
#include <QVariant>

#include <optional>

namespace quarrow {

// What a page hands back when it closes; nullopt when the back control closed it.
using PageResult = std::optional<QVariant>;

// Pages opened on top of each other. push() completes when the page is popped; the page is
// deleted after its pusher has been resumed. Escape pops the top page.
class QUARROW_EXPORT Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    void setRoot(QWidget *root);
    QCoro::Task<PageResult> push(QWidget *page);
    // Pops the top page (never the root) with the given result.
    void pop(PageResult result = std::nullopt);
    // Pops the page that holds `widget` (and every page above it).
    void popPage(QWidget *pageOrChild, PageResult result = std::nullopt);
    int depth() const { return count(); }
    QWidget *topPage() const { return currentWidget(); }

    static Navigator *of(const QWidget *widget);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // One answer per pushed page. A queued signal per pusher would not do: two pops before
    // the loop runs (a nested page and its parent) would deliver twice to one awaiter.
    QHash<QWidget *, OneShot<PageResult>> m_waiting;
};

} // namespace quarrow
