#pragma once

#include "quarrow_export.h"
#include "widgets/box_decoration.h"

#include <QWidget>

#include <functional>

namespace quarrow {

// A container that paints a BoxDecoration behind its children. The widget keeps room for the
// decoration's shadows around the box (as contents margins added to the ones the caller sets
// through setPadding), so a glow is never clipped by the widget's own bounds.
class QUARROW_EXPORT DecoratedBox : public QWidget {
    Q_OBJECT
public:
    explicit DecoratedBox(const BoxDecoration &decoration = {}, QWidget *parent = nullptr);

    BoxDecoration decoration() const { return m_decoration; }
    // A decoration that depends on the theme in force: asked again on every palette change
    // (e.g. [this] { return Decorator::pill(Utils::isDark(this)); }).
    void setDecorationSource(std::function<BoxDecoration()> source);

    // Room between the box's edge and its children.
    void setPadding(const QMargins &padding);

    // The box itself, inside the widget (without the shadow outsets).
    QRectF boxRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void updateMargins();
    void refreshFromSource();

    BoxDecoration m_decoration;
    std::function<BoxDecoration()> m_source;
    QMargins m_padding;
};

} // namespace quarrow
