// The small shared widgets: the awaitable alert dialog, the message bar, the bottom sheet,
// the flow layout and the connection tile, as screens use them.

#include "styles.h"
#include "test_support.h"
#include "text_recorder.h"
#include "widgets/alert_dialog.h"
#include "widgets/bottom_sheet.h"
#include "widgets/connection_tile.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"

#include <QApplication>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace quarrow;

namespace {

// Shared by a test and the coroutine that waits on its behalf. The index starts at -2, which is no
// entry position, so a value that was never written does not look like a pick of entry 0.
struct Answer {
    bool done = false;
    int index = -2;
};

// The task starts running at the call and goes on up to the co_await, so the dialog has been asked
// by the time this returns. The caller drops the task and watches the answer instead. The shared
// pointer is taken by value so the coroutine frame owns a share: the struct outlives a test that
// returns early on a failed check.
QCoro::Task<void> askInto(AlertDialog *dialog, std::shared_ptr<Answer> answer)
{
    auto asking = dialog->ask();
    answer->index = co_await std::move(asking);
    // Set last, so whoever sees done as true can already read the final index.
    answer->done = true;
}

// The same arrangement as askInto(), for a sheet: choose() has been called when this returns, and
// the result arrives later through the shared answer.
QCoro::Task<void> chooseInto(BottomSheet *sheet, std::shared_ptr<Answer> answer)
{
    auto choosing = sheet->choose();
    answer->index = co_await std::move(choosing);
    answer->done = true;
}

// The order matters: the tests address the actions by position, with Cancel at 0 as the default
// and Delete at 1 as the destructive one.
QList<AlertDialog::Action> cancelDelete()
{
    return {AlertDialog::Action{QStringLiteral("Cancel"), AlertDialog::Role::Default},
            AlertDialog::Action{QStringLiteral("Delete"), AlertDialog::Role::Destructive}};
}

} // namespace

// Qt Test runs each private slot as a test, except that initTestCase() runs once before the others
// and a slot ending in _data supplies the rows for the test it is named after.
class TestSharedWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sends QStandardPaths to test locations, so nothing run here reads or writes the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void alertAnswers_data();
    void alertAnswers();
    void alertWhoseWindowGoesAnswersDismissed();
    void messageBarStaysWhileItsPageCloses();
    void messageBarIsReplacedAndGoesAfterItsTime();
    void bottomSheetChoices_data();
    void bottomSheetChoices();
    void flowLayoutWraps();
    void connectionTileBadge_data();
    void connectionTileBadge();
};

void TestSharedWidgets::alertAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("first-action") << "Cancel" << 0;
    QTest::newRow("destructive-action") << "Delete" << 1;
    QTest::newRow("enter-presses-default") << "Enter" << 0;
    // A row must supply exactly the type its column was declared with, hence the cast to int.
    QTest::newRow("escape-dismisses") << "Escape" << int(AlertDialog::dismissed);
}

void TestSharedWidgets::alertAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto *dialog = new AlertDialog(QStringLiteral("Title"), QStringLiteral("Message"), cancelDelete(), &window);
    QCOMPARE(dialog->accessibleName(), QStringLiteral("Title"));
    QCOMPARE(dialog->actionButton(1)->accessibleName(), QStringLiteral("Delete"));
    QCOMPARE(dialog->actionButton(1)->palette().color(QPalette::ButtonText), AlertDialog::warningColor());
    auto answer = std::make_shared<Answer>();
    askInto(dialog, answer);
    // Spins the event loop until the dialog is the active modal widget; the input below is sent
    // only after that.
    QTRY_COMPARE(QApplication::activeModalWidget(), dialog);
    // Keys go to the dialog itself, not to a button, so Enter has to find the default action on
    // its own. The two remaining rows click a button directly: "Cancel" maps to button 0, "Delete"
    // to button 1.
    if (how == QLatin1String("Enter"))
        QTest::keyClick(dialog, Qt::Key_Return);
    else if (how == QLatin1String("Escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(dialog->actionButton(how == QLatin1String("Cancel") ? 0 : 1), Qt::LeftButton);
    QVERIFY(!answer->done); // resumed from the loop, after the button handler has returned
    QTRY_VERIFY(answer->done);
    QCOMPARE(answer->index, expected);
    QVERIFY(!dialog->isVisible());
}

void TestSharedWidgets::alertWhoseWindowGoesAnswersDismissed()
{
    // Held by pointer so the window can be destroyed in the middle of the test, while the
    // coroutine is still suspended.
    auto window = std::make_unique<QWidget>();
    window->show();
    auto answer = std::make_shared<Answer>();
    askInto(new AlertDialog(QStringLiteral("T"), QStringLiteral("M"), cancelDelete(), window.get()), answer);
    QTRY_VERIFY(QApplication::activeModalWidget());
    // From here on only the answer is examined, since the dialog belonged to the window.
    window.reset();
    QTRY_VERIFY(answer->done); // the waiting frame finishes instead of leaking
    QCOMPARE(answer->index, int(AlertDialog::dismissed));
}

void TestSharedWidgets::messageBarStaysWhileItsPageCloses()
{
    QWidget window;
    window.resize(800, 600);
    auto *layout = new QVBoxLayout(&window);
    auto *navigator = new Navigator(&window);
    layout->addWidget(navigator);
    navigator->setRoot(new QWidget);
    window.show();
    auto *page = new QWidget;
    auto pushing = navigator->push(page);
    MessageBar *bar = MessageBar::show(page, QStringLiteral("Saved"), MessageBar::Kind::Success);
    navigator->pop();
    // Deferred deletions are carried out right here, so anything pop() left to deleteLater() is
    // gone before the bar is checked. A bar that was a child of the page would have gone with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(MessageBar::current(&window), bar);
    QCOMPARE(bar->text(), QStringLiteral("Saved"));
    QCOMPARE(bar->accessibleName(), QStringLiteral("Saved"));
    QVERIFY(bar->isVisible());
    // It ends up at the bottom, over the content, within the window.
    QTRY_VERIFY(bar->geometry().bottom() < window.height() && bar->geometry().top() > window.height() / 2);
    QVERIFY(window.rect().contains(bar->geometry()));
}

void TestSharedWidgets::messageBarIsReplacedAndGoesAfterItsTime()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    // QPointer turns null when its object is destroyed, which lets the test watch both bars
    // disappear without touching freed memory.
    QPointer<MessageBar> first = MessageBar::show(&window, QStringLiteral("first"));
    // Lasts 300 ms instead of the default, to keep the test short; the 3000 ms limit below leaves
    // ample room for a slow machine.
    QPointer<MessageBar> second = MessageBar::show(&window, QStringLiteral("second"), MessageBar::Kind::Warning, 300);
    // The second bar is current at once, while the first may take a few turns of the event loop to
    // go.
    QCOMPARE(MessageBar::current(&window), second.data());
    QTRY_VERIFY(!first);
    QTRY_VERIFY_WITH_TIMEOUT(!second, 3000);
    QVERIFY(!MessageBar::current(&window));
    QCOMPARE(MessageBar::defaultDurationMs, 4000);
}

void TestSharedWidgets::bottomSheetChoices_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("entry") << "second" << 1;
    QTest::newRow("barrier") << "barrier" << int(BottomSheet::dismissed);
    QTest::newRow("escape") << "escape" << int(BottomSheet::dismissed);
    QTest::newRow("keyboard") << "keyboard" << 1;
}

void TestSharedWidgets::bottomSheetChoices()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto *sheet = new BottomSheet({{QStringLiteral("one"), QStringLiteral("first"), "insert_drive_file"},
                                   {QStringLiteral("two"), QString(), "folder_open"}},
                                  &window);
    auto answer = std::make_shared<Answer>();
    chooseInto(sheet, answer);
    QVERIFY(sheet->isVisible());
    // The sheet covers the whole window, not just its panel, so a click beside the panel lands on
    // the sheet.
    QCOMPARE(sheet->geometry(), window.rect());
    QCOMPARE(sheet->entryButton(0)->accessibleName(), QStringLiteral("one"));
    QCOMPARE(sheet->entryButton(0)->accessibleDescription(), QStringLiteral("first"));
    // The panel rises to the bottom edge.
    QTRY_COMPARE(sheet->entryButton(1)->mapTo(sheet, QPoint(0, sheet->entryButton(1)->height())).y() <= window.height(), true);
    // QRect::bottom() is y + height - 1, so a panel resting on the edge of a 600 pixel window
    // reports 599.
    QTRY_VERIFY(sheet->entryButton(0)->parentWidget()->geometry().bottom() == window.height() - 1);
    if (how == QLatin1String("second")) {
        QTest::mouseClick(sheet->entryButton(1), Qt::LeftButton);
    } else if (how == QLatin1String("barrier")) {
        // A point near the top left corner, well away from the panel at the bottom.
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    } else if (how == QLatin1String("escape")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
        // Tab stays inside the sheet and wraps; Space presses the focused entry.
        QCOMPARE(QApplication::focusWidget(), sheet->entryButton(0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), sheet->entryButton(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), sheet->entryButton(0));
        // Focus is on entry 0, so stepping backwards wraps to entry 1, and Space then gives the
        // expected index 1.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }
    QTRY_VERIFY(answer->done);
    QCOMPARE(answer->index, expected);
    QVERIFY(!sheet->isVisible());
    // The answer has arrived, so the coroutine is finished with the sheet. Deleting a child also
    // removes it from its parent, so the window does not delete it again.
    delete sheet;
}

void TestSharedWidgets::flowLayoutWraps()
{
    QWidget host;
    auto *flow = new FlowLayout(&host, 8);
    QList<QWidget *> items;
    for (int i = 0; i < 5; ++i) {
        auto *w = new QWidget(&host);
        w->setFixedSize(200, 170);
        flow->addWidget(w);
        items.append(w);
    }
    QCOMPARE(flow->heightForWidth(700), 2 * 170 + 8);     // two rows: 3 + 2
    QCOMPARE(flow->heightForWidth(616), 2 * 170 + 8);     // three fit exactly: 3 * 200 + 2 * 8
    QCOMPARE(flow->heightForWidth(615), 3 * 170 + 2 * 8); // one pixel short: 2 + 2 + 1
    host.resize(700, 400);
    host.show();
    // Places the items now instead of waiting for a layout event. Each column starts 200 + 8 = 208
    // further right and the second row at 170 + 8 = 178.
    flow->activate();
    QCOMPARE(items[1]->pos(), QPoint(208, 0));
    QCOMPARE(items[2]->pos(), QPoint(416, 0));
    QCOMPARE(items[3]->pos(), QPoint(0, 178));
    QCOMPARE(items[4]->pos(), QPoint(208, 178));
}

void TestSharedWidgets::connectionTileBadge_data()
{
    QTest::addColumn<bool>("tunnel");
    QTest::newRow("through-a-tunnel") << true;
    QTest::newRow("direct") << false;
}

void TestSharedWidgets::connectionTileBadge()
{
    QFETCH(bool, tunnel);
    ConnectionData record;
    record.key = QStringLiteral("k");
    record.name = QStringLiteral("Orders");
    record.host = QStringLiteral("db.example");
    record.port = 5432;
    // A default-constructed tunnel is enough: the badge depends on the tunnel being present, not
    // on its contents.
    if (tunnel)
        record.sshTunnel = SSHTunnelData{};
    ConnectionTile tile(record, ConnectionKind::Saved);
    const QList<testsupport::DrawnText> texts = testsupport::TextRecorder::textsOf(&tile);
    QVERIFY(testsupport::TextRecorder::find(texts, QStringLiteral("Orders"))); // the recorder sees the tile's texts

    const std::optional<testsupport::DrawnText> word = testsupport::TextRecorder::find(texts, QStringLiteral("ssh"));
    const std::optional<testsupport::DrawnText> plug = testsupport::TextRecorder::find(texts, Icons::glyph("power"));
    QCOMPARE(word.has_value(), tunnel);
    QCOMPARE(plug.has_value(), tunnel);
    // Without a tunnel both optionals are empty and must not be dereferenced below.
    if (!tunnel)
        return;
    // At the right end of the bottom line: the small white plug, then the word in the caption style.
    const qreal wordEnd = word->baseline.x() + QFontMetricsF(word->font).horizontalAdvance(word->text);
    // The word must end within the last 12 pixels: on a tile 300 wide, past 288 and no further
    // than 300. The measured value is printed on failure.
    QVERIFY2(wordEnd > tile.width() - 12 && wordEnd <= tile.width(), qPrintable(QString::number(wordEnd)));
    QVERIFY2(word->baseline.y() > tile.height() - 20, qPrintable(QString::number(word->baseline.y())));
    QVERIFY(plug->baseline.x() < word->baseline.x());
    // The two are drawn in different fonts, so their baselines may differ a little.
    QVERIFY(qAbs(plug->baseline.y() - word->baseline.y()) < 8);
    QCOMPARE(plug->font.family(), Icons::family());
    // pixelSize() returns -1 for a font sized in points, so this also requires the caption font to
    // be set in pixels.
    QCOMPARE(word->font.pixelSize(), Styles::captionPixelSize);
    QCOMPARE(word->color, QColor(Qt::white));
    QCOMPARE(plug->color, QColor(Qt::white));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestSharedWidgets)
#include "test_shared_widgets.moc"
