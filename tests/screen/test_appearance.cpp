// Every text of every screen, page, dialog and sheet can be read, in the light and in the dark
// appearance: drawn in a colour that stands out from what is under it, and not cut off.

#include "screens_support.h"

#include <QLabel>
#include <QStandardPaths>

#include <cmath>

using namespace quarrow;
using namespace screens;

namespace {

double luminance(QColor colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours (1 for equal ones, 21 for black on white).
double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that covers most of the area: what the text is drawn on. Near colours count as
// one (a button face is a gradient), their mean stands for them.
QColor dominant(const QImage &image, const QRect &area)
{
    struct Bucket {
        int count = 0;
        qint64 red = 0, green = 0, blue = 0;
    };
    QHash<int, Bucket> buckets;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            Bucket &b = buckets[(qRed(p) >> 4) << 8 | (qGreen(p) >> 4) << 4 | (qBlue(p) >> 4)];
            ++b.count;
            b.red += qRed(p);
            b.green += qGreen(p);
            b.blue += qBlue(p);
        }
    }
    Bucket best;
    for (const Bucket &b : std::as_const(buckets)) {
        if (b.count > best.count)
            best = b;
    }
    if (best.count == 0)
        return {};
    return QColor(int(best.red / best.count), int(best.green / best.count), int(best.blue / best.count));
}

// The colour the control writes its text in, as the style draws it.
QColor textColour(QWidget *widget)
{
    const QPalette &palette = widget->palette();
    if (qobject_cast<QLabel *>(widget))
        return palette.color(widget->foregroundRole());
    // Flat tool and push buttons have no face: the style writes them in the window text colour.
    auto *tool = qobject_cast<QToolButton *>(widget);
    auto *push = qobject_cast<QPushButton *>(widget);
    if ((tool && tool->autoRaise()) || (push && push->isFlat()))
        return palette.color(QPalette::WindowText);
    return palette.color(QPalette::ButtonText);
}

QString textOf(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    return {};
}

// The texts shown above the place: the open dialog or sheet, else the whole window.
QWidgetList shownTexts(QWidget *top)
{
    QWidgetList texts;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        const bool kind = qobject_cast<QLabel *>(w) || qobject_cast<QToolButton *>(w)
                          || qobject_cast<QPushButton *>(w);
        if (kind && w->isVisible() && !textOf(w).trimmed().isEmpty() && !w->visibleRegion().isEmpty())
            texts.append(w);
    }
    return texts;
}

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void textsReadable_data();
    void textsReadable();
};

void TestAppearance::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    Services::registerDefaults();
    REQUIRE_FIXTURE(port, "QUARROW_TEST_PG_PORT");
    QVERIFY(seedTable());
}

void TestAppearance::textsReadable_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<bool>("dark");
    const struct {
        const char *name;
        Place place;
    } places[] = {
        {"connections", Place::Connections},
        {"tables", Place::Tables},
        {"tables without a connection", Place::TablesWithoutConnection},
        {"favourites", Place::Favourites},
        {"settings", Place::Settings},
        {"table details", Place::TableDetails},
        {"table details that failed", Place::TableDetailsFailed},
        {"message bar", Place::MessageBar},
        {"connection editor", Place::SavedConnectionEditor},
        {"connection editor, advanced", Place::NewConnectionEditorAdvanced},
        {"tunnel editor", Place::TunnelEditor},
        {"tunnel editor, key method", Place::TunnelEditorKeyMethod},
        {"delete dialog", Place::DeleteDialog},
        {"help dialog", Place::HelpDialog},
        {"key file sheet", Place::KeyFileSheet},
        {"value dialog", Place::ValueDialog},
    };
    for (const auto &p : places) {
        QTest::addRow("%s, light", p.name) << p.place << false;
        QTest::addRow("%s, dark", p.name) << p.place << true;
    }
}

// Each shown text stands out from what it is drawn on (the floor catches text in nearly the
// colour under it; the greys of unchosen options are about 2.7 on white) and has the height
// its lines need.
void TestAppearance::textsReadable()
{
    QFETCH(Place, place);
    QFETCH(bool, dark);
    App app(dark);
    QVERIFY(QTest::qWaitForWindowActive(app.scope.get()));
    QWidget *first = open(app, place);
    QVERIFY2(first, "the place did not open");
    auto *sheet = app.scope->findChild<BottomSheet *>();
    QWidget *top = sheet && sheet->isVisible() ? sheet : first->window();
    const QImage shot = top->window()->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();

    const QWidgetList texts = shownTexts(top);
    QVERIFY(!texts.isEmpty());
    for (QWidget *text : texts) {
        const QString what = QStringLiteral("\"%1\" (%2)").arg(textOf(text), QString::fromLatin1(text->metaObject()->className()));
        const QRect visible = text->visibleRegion().boundingRect();
        const QRect area(QPointF(text->mapTo(text->window(), visible.topLeft()) * ratio).toPoint(),
                         (QSizeF(visible.size()) * ratio).toSize());
        const QColor under = dominant(shot, area.intersected(shot.rect()));
        const double ratioFound = contrast(textColour(text), under);
        QVERIFY2(ratioFound >= 2.5, qPrintable(QStringLiteral("%1 is %2 on %3: contrast %4")
                                                   .arg(what, textColour(text).name(), under.name())
                                                   .arg(ratioFound, 0, 'f', 2)));
        if (auto *label = qobject_cast<QLabel *>(text); label && label->wordWrap())
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(QStringLiteral("%1 is cut off: it needs %2 pixels, it has %3")
                                    .arg(what)
                                    .arg(label->heightForWidth(label->width()))
                                    .arg(label->height())));
    }
}

QTEST_MAIN(TestAppearance)
#include "test_appearance.moc"
