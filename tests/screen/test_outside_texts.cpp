// Texts that come from outside (a server's message, a name, a user's input) are shown as they
// were written on every surface that shows one: never read as markup, never laid out as images,
// a bidirectional control escaped where causes and names are. Each surface is checked by what it
// tells a screen reader and by what it paints; the rows page also gets the text from the real
// PostgreSQL fixture, as the message of a failing statement.

#include "app_harness.h"
#include "pg_fixture.h"
#include "test_support.h"
#include "text_recorder.h"

#include "screen/table_details_screen.h"
#include "utils/connector_factory.h"
#include "utils/display_text.h"
#include "utils/pg/pg_error.h"
#include "utils/functions.h"
#include "utils/store/platform_services.h"
#include "widgets/alert_dialog.h"
#include "widgets/connection_tile.h"
#include "widgets/failure_view.h"
#include "widgets/message_bar.h"
#include "widgets/title_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace quarrow;

namespace {

constexpr int kWait = 20000;

// What a surface shows of a text: the widget that draws it, the text it should draw, and
// whether it may cut it with an ellipsis.
struct Shown {
    QWidget *widget = nullptr;
    QString expected;
    bool elides = false;
};

// Puts `text` on one surface inside `window`.
using Surface = std::function<Shown(QWidget *window, const QString &text)>;

QString withoutBlanks(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

QString accessibleText(QWidget *widget)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(QAccessible::Name) : QString();
}

// Whether `widget` painted `expected` laid out as text: whole; or, when `elides`, one of its runs
// is the text cut at the end with an ellipsis; or its first lines, when the window cuts the widget.
bool paintsAsWritten(QWidget *widget, const QString &expected, bool elides, QString *painted)
{
    const QList<testsupport::DrawnText> runs = testsupport::TextRecorder::textsOf(widget);
    painted->clear();
    for (const testsupport::DrawnText &run : runs)
        *painted += run.text;
    const QString want = withoutBlanks(expected);
    if (withoutBlanks(*painted) == want)
        return true;
    if (elides) {
        return std::any_of(runs.begin(), runs.end(), [&](const testsupport::DrawnText &run) {
            const QString shown = withoutBlanks(run.text);
            if (!shown.endsWith(QChar(0x2026)))
                return shown == want;
            const QString head = shown.chopped(1);
            return head.size() >= std::min<qsizetype>(want.size(), 4) && want.startsWith(head);
        });
    }
    const QString shown = withoutBlanks(*painted);
    if (shown == want)
        return true;
    // What can be seen of the widget: inside its parents, its window and the screen.
    const QWidget *window = widget->window();
    QRect seen = QRect(window->mapToGlobal(QPoint(0, 0)), window->size()) & window->screen()->geometry();
    for (const QWidget *w = widget; w != window; w = w->parentWidget())
        seen &= QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    const bool cut = !seen.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    return cut && !shown.isEmpty() && want.startsWith(shown);
}

ConnectionData recordNamed(const QString &text)
{
    ConnectionData r;
    r.key = QStringLiteral("k1");
    r.name = text;
    r.host = text;
    r.port = 5432;
    r.createdDate = 1;
    return r;
}

QMap<QString, Surface> surfaces()
{
    QMap<QString, Surface> all;
    all.insert(QStringLiteral("failure-cause"), [](QWidget *window, const QString &text) {
        auto *view = new FailureView(QStringLiteral("Could not load rows. Check the connection."), QString(), FailureView::WithoutPicture, window);
        view->resize(window->size());
        view->show();
        view->setCause(text);
        return Shown{view->causeLabel(), DisplayText::message(text)};
    });
    all.insert(QStringLiteral("dialog-message"), [](QWidget *window, const QString &text) {
        auto *dialog = new AlertDialog(QStringLiteral("Failed"), text, {{QStringLiteral("OK")}}, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return Shown{dialog->findChild<QLabel *>(QStringLiteral("alertMessage")), text};
    });
    all.insert(QStringLiteral("dialog-detail"), [](QWidget *window, const QString &text) {
        auto *dialog = new AlertDialog(QStringLiteral("Failed"), QStringLiteral("message"), {{QStringLiteral("OK")}}, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setDetail(text);
        dialog->open();
        return Shown{dialog->findChild<QLabel *>(QStringLiteral("alertDetail")), DisplayText::message(text)};
    });
    all.insert(QStringLiteral("message-bar"), [](QWidget *window, const QString &text) {
        MessageBar *bar = MessageBar::show(window, text);
        return Shown{bar->findChild<QLabel *>(), text};
    });
    all.insert(QStringLiteral("title-bar"), [](QWidget *window, const QString &text) {
        auto *bar = new TitleBar(DisplayText::name(text), TitleBar::WithoutBack, window);
        bar->resize(window->width(), bar->sizeHint().height());
        bar->show();
        return Shown{bar->findChild<QLabel *>(), DisplayText::name(text), true};
    });
    all.insert(QStringLiteral("connection-tile"), [](QWidget *window, const QString &text) {
        auto *tile = new ConnectionTile(recordNamed(text), ConnectionKind::Saved, window);
        tile->show();
        return Shown{tile, DisplayText::name(text), true};
    });
    return all;
}

struct OutsideText {
    const char *name;
    QString text;
};

QList<OutsideText> outsideTexts()
{
    return {
        {"bold-markup", QStringLiteral("user <b>bob</b> refused")},
        {"image-markup", QStringLiteral("<img src=x> here")},
        {"entity", QStringLiteral("fish &amp; chips")},
        {"bidi-override", QStringLiteral("rtl\u202Egnp.exe")},
        {"ten-kilobyte-line", QStringLiteral("a long message ").repeated(700) + QStringLiteral("END")},
    };
}

} // namespace

class TestOutsideTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Services::registerDefaults();
    }

    void everySurfaceShowsTheTextAsWritten_data()
    {
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QString>("text");
        for (const QString &surface : surfaces().keys()) {
            for (const OutsideText &t : outsideTexts())
                QTest::addRow("%s/%s", qPrintable(surface), t.name) << surface << t.text;
        }
    }

    void everySurfaceShowsTheTextAsWritten()
    {
        QFETCH(QString, surface);
        QFETCH(QString, text);
        QWidget window;
        window.resize(480, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Shown shown = surfaces().value(surface)(&window, text);
        QVERIFY(shown.widget);
        QCoreApplication::processEvents();
        if (auto *label = qobject_cast<QLabel *>(shown.widget)) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), shown.expected);
        }
        // Names and causes never paint a bidirectional control: it would reorder what follows.
        if (shown.expected != text)
            QVERIFY(!shown.expected.contains(QChar(0x202E)));
        QCOMPARE(accessibleText(shown.widget), shown.expected);
        QString painted;
        QVERIFY2(paintsAsWritten(shown.widget, shown.expected, shown.elides, &painted),
                 qPrintable(painted.left(200)));
        // A long text wraps or is cut: it never widens its window.
        QCOMPARE(window.width(), 480);
        QVERIFY(shown.widget->window()->width() <= 480 || shown.widget->window() != &window);
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top != &window && top->isVisible() && qobject_cast<AlertDialog *>(top))
                top->close();
        }
    }

    // The rows page over the real server: a statement's failure whose message is the text.
    void aServersMessageIsTheCauseAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        for (const OutsideText &t : outsideTexts())
            QTest::newRow(t.name) << t.text;
    }

    void aServersMessageIsTheCauseAsWritten()
    {
        QFETCH(QString, text);
        QVERIFY2(pgfixture::available(), "the postgres fixture did not publish its addresses");
        QVERIFY(pgfixture::psql(QStringLiteral(
            "DROP SCHEMA IF EXISTS outside_texts CASCADE; CREATE SCHEMA outside_texts;"
            "GRANT USAGE ON SCHEMA outside_texts TO PUBLIC;"
            "CREATE FUNCTION outside_texts.fail(message text) RETURNS text LANGUAGE plpgsql AS "
            "$f$BEGIN RAISE EXCEPTION '%', message; END$f$;"
            "CREATE VIEW outside_texts.failing AS SELECT outside_texts.fail($t$%1$t$) AS v;"
            "GRANT SELECT ON outside_texts.failing TO PUBLIC;").arg(text)));

        testsupport::AppHarness app;
        app.start(QSize(480, 720));
        ConnectionData record;
        record.key = QStringLiteral("fixture");
        record.name = QStringLiteral("fixture");
        record.host = testsupport::env("QUARROW_TEST_PG_HOST");
        record.port = testsupport::env("QUARROW_TEST_PG_PORT").toLongLong();
        record.database = testsupport::env("QUARROW_TEST_PG_DATABASE");
        record.username = testsupport::env("QUARROW_TEST_PG_USER");
        record.password = Utils::xorEncrypt(testsupport::env("QUARROW_TEST_PG_PASSWORD"));
        record.useSSL = false;
        app.target().setSelected(record.key);
        app.target().setConnector(ConnectorFactory::create(record, app.prefs));
        app.navigator()->push(new TableDetailsScreen(QStringLiteral("outside_texts.failing")));
        auto *screen = qobject_cast<TableDetailsScreen *>(app.navigator()->topPage());
        QVERIFY(screen);
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), TableDetailsScreen::View::Failed, kWait);
        QLabel *cause = screen->failureView()->causeLabel();
        // A server's text longer than a reader reads is cut where it enters (tested on its own).
        const QString expected =
            DisplayText::message(QStringLiteral("Statement failed: ") + excerpt(text, serverTextLength));
        QCOMPARE(cause->textFormat(), Qt::PlainText);
        QCOMPARE(cause->text(), expected);
        QCOMPARE(accessibleText(cause), expected);
        QString painted;
        QVERIFY2(paintsAsWritten(cause, expected, false, &painted), qPrintable(painted.left(200)));
        QCOMPARE(app.scope->width(), 480);
        pgfixture::psql(QStringLiteral("DROP SCHEMA IF EXISTS outside_texts CASCADE"));
    }
};

QTEST_MAIN(TestOutsideTexts)
#include "test_outside_texts.moc"
