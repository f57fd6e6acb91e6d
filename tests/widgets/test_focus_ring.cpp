// Where the keyboard is: a focused tile, table card, chip, clickable row or settings row is
// drawn with a ring that stands out from the same control unfocused, in both appearances.

#include "entry/main.h"
#include "widgets/choice_chip.h"
#include "widgets/connection_tile.h"
#include "widgets/list_tile.h"
#include "widgets/quarrow_style.h"
#include "widgets/table_card_delegate.h"
#include "widgets/table_list_model.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace quarrow;

namespace {

// Each value picks a branch of make() and a light and a dark data row in ringShows_data(), so a
// new control needs an entry in all three places.
enum class Control { Tile, SelectedTile, Card, Chip, SelectedChip, FlatButton, SettingsRow };

// What is drawn of the control, and the widget that takes the focus for it.
struct Subject {
    // Owned by the host given to make(), not by the Subject; `picture` holds plain pointers too,
    // so it may be called only while the host lives.
    QWidget *focus = nullptr;
    std::function<QImage()> picture;
};

// Builds the control as a child of `host` and leaves layout, focus and showing to the caller, who
// can take the same picture twice and compare.
Subject make(Control control, QWidget *host)
{
    switch (control) {
    case Control::Tile:
    case Control::SelectedTile: {
        ConnectionData record;
        record.key = QStringLiteral("key");
        record.name = QStringLiteral("Production");
        record.host = QStringLiteral("db.example.org");
        auto *tile = new ConnectionTile(record, ConnectionKind::Saved, host);
        tile->setSelected(control == Control::SelectedTile);
        return {tile, [tile] { return tile->grab().toImage(); }};
    }
    case Control::Card: {
        auto *model = new TableListModel(host);
        model->setNames({QStringLiteral("public.users"), QStringLiteral("public.orders")});
        auto *list = new CardListView(new TableCardDelegate("table_chart", TableCardDelegate::LeadingIcon), host);
        list->setModel(model);
        list->setMinimumSize(400, 200);
        // The list takes the focus, but the picture is cut to the first card, so the ring is
        // measured against that card's outline and not the whole list's. The rectangle is looked
        // up at each call, once layout has placed the card.
        return {list, [list, model] {
                    return list->viewport()->grab(list->visualRect(model->index(0))).toImage();
                }};
    }
    case Control::Chip:
    case Control::SelectedChip: {
        auto *chip = new ChoiceChip(QStringLiteral("200"), host);
        chip->setChecked(control == Control::SelectedChip);
        return {chip, [chip] { return chip->grab().toImage(); }};
    }
    case Control::FlatButton: {
        auto *button = new QPushButton(QStringLiteral("SSH Tunelling"), host);
        button->setFlat(true);
        button->setMinimumSize(240, 56);
        return {button, [button] { return button->grab().toImage(); }};
    }
    case Control::SettingsRow: {
        auto *row = new ListTile("info_outline", QStringLiteral("Web Site"), QStringLiteral("quarrow.app"), nullptr, host);
        row->setTappable(true);
        row->setMinimumWidth(300);
        return {row, [row] { return row->grab().toImage(); }};
    }
    }
    return {};
}

// Pixels whose colour moved far (on some channel by more than a third of the range).
int stronglyChanged(const QImage &before, const QImage &after)
{
    // A changed size makes pixel positions meaningless. The -1 fails the caller's check, because
    // an outline is 0 or more.
    if (before.size() != after.size())
        return -1;
    const QImage a = before.convertToFormat(QImage::Format_ARGB32);
    const QImage b = after.convertToFormat(QImage::Format_ARGB32);
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // The channel that moved most decides: from (200, 200, 200) to (200, 110, 190) the
            // distance is 90, which counts, while a move of exactly 85, a third of 255, does not.
            const int distance = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                           std::abs(qBlue(p) - qBlue(q))});
            if (distance > 85)
                ++changed;
        }
    }
    return changed;
}

} // namespace

// Lets addColumn() and QFETCH carry the enum. The macro has to stand outside any namespace, hence
// its place after the anonymous one.
Q_DECLARE_METATYPE(Control)

class TestFocusRing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Points the standard locations at test directories, so that settings looked up through
        // them are not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setStyle(new QuarrowStyle);
    }

    void ringShows_data()
    {
        QTest::addColumn<Control>("control");
        QTest::addColumn<bool>("dark");
        const struct {
            const char *name;
            Control control;
        } controls[] = {
            {"tile", Control::Tile},          {"selected tile", Control::SelectedTile},
            {"table card", Control::Card},    {"chip", Control::Chip},
            {"selected chip", Control::SelectedChip}, {"clickable row", Control::FlatButton},
            {"settings row", Control::SettingsRow},
        };
        for (const auto &c : controls) {
            QTest::addRow("%s, light", c.name) << c.control << false;
            QTest::addRow("%s, dark", c.name) << c.control << true;
        }
    }

    // The ring goes round the control: strongly changed pixels add up to at least the length
    // of its outline.
    void ringShows()
    {
        QFETCH(Control, control);
        QFETCH(bool, dark);
        // Set before the controls are built, so that both pictures are taken in the same
        // appearance and differ by the focus alone.
        QApplication::setPalette(dark ? MyApp::darkPalette() : MyApp::lightPalette());
        QWidget host;
        auto *layout = new QHBoxLayout(&host);
        // Created before the control, because Tab follows the order in which children are made:
        // one Tab from here lands on the control.
        auto *elsewhere = new QLineEdit(&host);
        layout->addWidget(elsewhere);
        const Subject subject = make(control, &host);
        layout->addWidget(subject.focus);
        host.show();
        // A widget has the focus only in an active window, so the hasFocus() checks below depend
        // on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&host));

        elsewhere->setFocus();
        QVERIFY(elsewhere->hasFocus());
        const QImage unfocused = subject.picture();
        // By keyboard, as a user reaches it.
        QTest::keyClick(elsewhere, Qt::Key_Tab);
        QVERIFY(subject.focus->hasFocus());
        const QImage focused = subject.picture();

        // A 240 x 56 picture has an outline of 592. A ring one pixel wide along its edge covers
        // 588 pixels, as the four corners are shared, so the ring must be a little stronger than
        // that to pass.
        const int outline = 2 * (unfocused.width() + unfocused.height());
        const int changed = stronglyChanged(unfocused, focused);
        QVERIFY2(changed >= outline, qPrintable(QStringLiteral("%1 pixels changed strongly, the outline is %2 long")
                                                        .arg(changed)
                                                        .arg(outline)));
    }
};

QTEST_MAIN(TestFocusRing)
#include "test_focus_ring.moc"
