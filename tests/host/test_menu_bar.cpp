#include "main_window.h"

#include "entry/main.h"
#include "widgets/quarrow_style.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>

namespace {

enum class Theme { Light, Dark };

QPalette paletteOf(Theme theme)
{
    return theme == Theme::Dark ? quarrow::MyApp::darkPalette() : quarrow::MyApp::lightPalette();
}

// Pixels of a menu title that stand out from the bar behind it: the letters one can read.
int inkPixels(QMenuBar *bar, QAction *title)
{
    const QImage image = bar->grab().toImage();
    const QRect area = bar->actionGeometry(title) & image.rect();
    const QColor background = image.pixelColor(area.topLeft());
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb())) > 96)
                ++ink;
        }
    }
    return ink;
}

} // namespace

Q_DECLARE_METATYPE(Theme)

class TestMenuBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QApplication::setStyle(new quarrow::QuarrowStyle); }

    // The themes are application palettes: the menu bar must stay legible in each, also when
    // the theme is switched while the window is open.
    void titlesAreLegible_data()
    {
        QTest::addColumn<Theme>("first");
        QTest::addColumn<Theme>("shown");
        QTest::newRow("light") << Theme::Light << Theme::Light;
        QTest::newRow("dark") << Theme::Dark << Theme::Dark;
        QTest::newRow("switched-to-dark") << Theme::Light << Theme::Dark;
        QTest::newRow("switched-to-light") << Theme::Dark << Theme::Light;
    }

    void titlesAreLegible()
    {
        QFETCH(Theme, first);
        QFETCH(Theme, shown);
        QApplication::setPalette(paletteOf(first));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setPalette(paletteOf(shown));
        // The window hears of a new application palette through its event queue.
        const QColor canvas = paletteOf(shown).color(QPalette::Window);
        QTRY_COMPARE(window.palette().color(QPalette::Window), canvas);

        QMenuBar *bar = window.menuBar();
        QVERIFY(!bar->actions().isEmpty());
        QAction *title = bar->actions().constFirst();
        QCOMPARE(title->text(), QStringLiteral("&Quarrow"));
        QVERIFY2(inkPixels(bar, title) > 20, "the menu title cannot be told from the bar");
        // Only the title colour is the window's own; everything else still follows the theme.
        QCOMPARE(bar->palette().color(QPalette::Window), canvas);
    }
};

QTEST_MAIN(TestMenuBar)
#include "test_menu_bar.moc"
