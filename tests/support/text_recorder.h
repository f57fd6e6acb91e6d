// A paint device that keeps the texts drawn on it: tests read what a widget painted by hand
// (its words and icon glyphs, where, in which font and colour) instead of asking the widget.
#pragma once

#include <QFont>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPen>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace testsupport {

struct DrawnText {
    QString text;
    QPointF baseline; // the start of the text's baseline, in device coordinates
    QFont font;
    QColor color;
};

class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : m_size(size) {}

    // Everything `widget` (and its children) paints, as drawn now.
    static QList<DrawnText> textsOf(QWidget *widget)
    {
        TextRecorder device(widget->size());
        widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
        return device.m_engine.texts;
    }

    static std::optional<DrawnText> find(const QList<DrawnText> &texts, const QString &text)
    {
        const auto it = std::find_if(texts.begin(), texts.end(), [&](const DrawnText &t) { return t.text == text; });
        return it == texts.end() ? std::nullopt : std::optional<DrawnText>(*it);
    }

    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyTransform)
                m_transform = state.transform();
            if (state.state() & DirtyPen)
                m_pen = state.pen();
        }
        void drawTextItem(const QPointF &p, const QTextItem &item) override
        {
            texts.append({item.text(), m_transform.map(p), item.font(), m_pen.color()});
        }
        // Shapes and pictures are not recorded.
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}

        QList<DrawnText> texts;

    private:
        QTransform m_transform;
        QPen m_pen;
    };

    QSize m_size;
    mutable Engine m_engine;
};

} // namespace testsupport
