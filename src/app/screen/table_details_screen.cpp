#include "table_details_screen.h"

#include "app_target.h"
#include "styles.h"
#include "utils/async/detached.h"
#include "utils/view/decorator.h"
#include "utils/display_text.h"
#include "utils/view/no_data.h"
#include "utils/pg/pg_text.h"
#include "utils/postgres_connector.h"
#include "widgets/alert_dialog.h"
#include "widgets/choice_chip.h"
#include "widgets/failure_view.h"
#include "widgets/icons.h"
#include "widgets/input_decoration.h"
#include "widgets/progress_spinner.h"
#include "widgets/rows_model.h"
#include "widgets/title_bar.h"
#include "widgets/value_viewer.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace quarrow {

Q_LOGGING_CATEGORY(lcTableDetailsScreen, "TableDetailsScreen")

namespace {


// The grid: arrow keys move the current cell, Enter opens it, Tab leaves the grid.
class RowsGrid : public QTableView {
public:
    using QTableView::QTableView;
    std::function<void(const QModelIndex &)> onOpen;
    // Other columns have come into view (a scroll or a new size).
    std::function<void()> onColumnsShown;

    // Column widths set while a frame is being prepared: QTableView would repaint each resized
    // column from a timer of its own, a second layout and paint of the whole grid after the
    // first frame. Here the view's geometry follows at once and the next frame paints them.
    template <typename Resize> void resizeColumnsQuietly(Resize resize)
    {
        bool resized = false;
        {
            const QSignalBlocker quiet(horizontalHeader());
            resized = resize();
        }
        if (resized) {
            updateGeometries();
            viewport()->update();
        }
    }

protected:
    void scrollContentsBy(int dx, int dy) override
    {
        QTableView::scrollContentsBy(dx, dy);
        if (dx != 0 && onColumnsShown)
            onColumnsShown();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QTableView::resizeEvent(event);
        if (onColumnsShown)
            onColumnsShown();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
            if (onOpen)
                onOpen(currentIndex());
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            event->ignore(); // the navigator closes the page
            return;
        }
        QTableView::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        // By keyboard: start at the top-left cell in view; a click picks its own cell.
        if (event->reason() != Qt::MouseFocusReason && !currentIndex().isValid()) {
            const QModelIndex first = indexAt(QPoint(1, 1));
            if (first.isValid())
                selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        }
        QTableView::focusInEvent(event);
    }
};

// A cell's text laid out once: the style's item drawing lays each text out three times (its size,
// its elision, then the drawing), most of a frame of the grid. The background and the focus
// frame are still the style's; the text goes where and how the style puts it, on one line.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        if (cell.text.contains(QChar::LineSeparator) || (cell.features & QStyleOptionViewItem::WrapText)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QString text = std::exchange(cell.text, QString());
        cell.features &= ~QStyleOptionViewItem::HasDisplay;
        const QWidget *widget = cell.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        if (!isPlain(cell))
            style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        if (!text.isEmpty())
            drawText(painter, cell, style, text);
    }

private:
    // Without a selection, focus, hover, background or check mark the style's item panel paints
    // nothing, yet asking it cost as much as the text: most cells of a frame are such.
    static bool isPlain(const QStyleOptionViewItem &cell)
    {
        constexpr QStyle::State marked = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;
        constexpr QStyleOptionViewItem::ViewItemFeatures drawn = QStyleOptionViewItem::Alternate
                                                                 | QStyleOptionViewItem::HasCheckIndicator
                                                                 | QStyleOptionViewItem::HasDecoration;
        return !(cell.state & marked) && !(cell.features & drawn) && cell.backgroundBrush.style() == Qt::NoBrush;
    }

    static void drawText(QPainter *painter, const QStyleOptionViewItem &cell, const QStyle *style, const QString &text)
    {
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
        const QRect box = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget).adjusted(margin, 0, -margin, 0);
        QTextOption layoutOption;
        layoutOption.setWrapMode(QTextOption::ManualWrap);
        layoutOption.setTextDirection(cell.direction);
        layoutOption.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
        QTextLayout layout(text, cell.font);
        int height = layOut(layout, layoutOption, box.width());
        if (layout.lineAt(0).naturalTextWidth() > box.width()) {
            layout.setText(QFontMetrics(cell.font).elidedText(text, cell.textElideMode, box.width()));
            height = layOut(layout, layoutOption, box.width());
        }
        QPalette::ColorGroup group = (cell.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
            group = QPalette::Inactive;
        const bool selected = cell.state & QStyle::State_Selected;
        painter->save();
        painter->setClipRect(cell.rect);
        painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        qreal top = box.top(); // where the style places a line of this height
        if (cell.displayAlignment & Qt::AlignBottom)
            top = box.bottom() + 1 - height;
        else if (!(cell.displayAlignment & Qt::AlignTop))
            top = box.top() + (box.height() - height) / 2;
        layout.draw(painter, QPointF(box.left(), top));
        painter->restore();
    }

    // One line as wide as the box; gives its height.
    static int layOut(QTextLayout &layout, const QTextOption &layoutOption, int width)
    {
        layout.setTextOption(layoutOption);
        layout.setCacheEnabled(true); // else drawing shapes the text again
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        return int(line.height());
    }
};

// A wrapping text is placed with no alignment of its own (it centres its lines): an aligned
// item keeps the height of its preferred width, which cut the text off.
QWidget *centred(QWidget *child, QWidget *parent, Qt::Alignment alignment = Qt::AlignCenter)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(child, 0, alignment);
    layout->addStretch(1);
    return page;
}

} // namespace

TableDetailsScreen::TableDetailsScreen(const CatalogueTable &table, QWidget *parent,
                                       std::chrono::milliseconds searchDelay)
    : TableDetailsScreen(table.qualified(), table, parent, searchDelay)
{
}

TableDetailsScreen::TableDetailsScreen(const QString &tableName, QWidget *parent, std::chrono::milliseconds searchDelay)
    : TableDetailsScreen(tableName, std::nullopt, parent, searchDelay)
{
}

TableDetailsScreen::TableDetailsScreen(const QString &tableName, std::optional<CatalogueTable> listed, QWidget *parent,
                                       std::chrono::milliseconds searchDelay)
    : QWidget(parent), m_tableName(tableName), m_listed(std::move(listed)), m_searchDelay(searchDelay)
{
    setObjectName(QStringLiteral("TableDetailsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleBar = new TitleBar(DisplayText::name(m_tableName), TitleBar::WithBack, this);
    layout->addWidget(m_titleBar);

    m_content = new QStackedWidget(this);
    layout->addWidget(m_content, 1);

    m_nothingPage = new QWidget(m_content);
    m_content->addWidget(m_nothingPage);

    m_spinnerPage = centred(new ProgressSpinner, m_content);
    m_content->addWidget(m_spinnerPage);

    m_failedPage = new FailureView(tr("Could not load rows. Check the connection."), QString(),
                                   FailureView::WithoutPicture, m_content);
    m_content->addWidget(m_failedPage);

    m_model = new RowsModel(this);
    m_content->setCurrentWidget(m_nothingPage);
}

void TableDetailsScreen::buildResultView()
{
    m_resultPage = new QWidget(m_content);
    auto *result = new QVBoxLayout(m_resultPage);
    result->setContentsMargins(0, 8, 0, 0);
    result->setSpacing(4);
    // Centred, as wide as the room allows up to its maximum.
    auto *infoRow = new QHBoxLayout;
    infoRow->addStretch(0);
    infoRow->addWidget(showInfo(), 1);
    infoRow->addStretch(0);
    result->addLayout(infoRow);
    m_resultStack = new QStackedWidget(m_resultPage);
    result->addWidget(m_resultStack, 1);
    m_content->addWidget(m_resultPage);

    auto *grid = new RowsGrid(m_resultStack);
    grid->onOpen = [this](const QModelIndex &index) {
        startDetached([this, index] { showMoreDialog(index.data(RowsModel::FullTextRole).toString()); });
    };
    grid->onColumnsShown = [this] { sizeShownColumns(); };
    m_grid = grid;
    m_grid->setObjectName(QStringLiteral("rowsGrid"));
    m_grid->setAccessibleName(m_tableName);
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new CellDelegate(m_grid));
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setTabKeyNavigation(false);
    m_grid->setWordWrap(false);
    m_grid->setTextElideMode(Qt::ElideRight);
    m_grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->verticalHeader()->hide();
    const QFont body = Styles::body(this).font;
    m_grid->setFont(body);
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(body).height() + 16);
    QHeaderView *header = m_grid->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setResizeContentsPrecision(50);
    header->setMaximumSectionSize(cellMaxWidth);
    header->setTextElideMode(Qt::ElideRight);
    QObject::connect(header, &QHeaderView::sectionClicked, this,
                     [this](int section) { startDetached([this, section] { sortBy(section); }); });
    QObject::connect(m_grid, &QTableView::clicked, this, [this](const QModelIndex &index) {
        startDetached([this, index] { showMoreDialog(index.data(RowsModel::FullTextRole).toString()); });
    });
    m_resultStack->addWidget(m_grid);

    // Style work done now overlaps the wait for the rows instead of delaying their first frame.
    m_resultPage->ensurePolished();
    // The empty-state view (with its picture) is made when first needed.
}

TableDetailsScreen::~TableDetailsScreen() = default;

bool TableDetailsScreen::event(QEvent *event)
{
    // AppTarget is reachable only once the page sits in the registry (pushed on a navigator).
    if (!m_opened && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        open();
    return QWidget::event(event);
}

ChoiceChip *TableDetailsScreen::maxRowsButton(qint64 value) const
{
    for (ChoiceChip *chip : m_maxRowsButtons) {
        if (chip->text() == QString::number(value))
            return chip;
    }
    return nullptr;
}

void TableDetailsScreen::open()
{
    AppTarget *target = AppTarget::of(this);
    if (!target)
        return;
    m_opened = true;
    setSelectedMaximum(target->maxRows());
    initialize();
    QObject::connect(target, &AppTarget::changed, this, &TableDetailsScreen::build);
    requestRows();
    // Built while the first requests travel.
    buildResultView();
    showContent();
}

void TableDetailsScreen::initialize()
{
    AppTarget *target = AppTarget::of(this);
    if (target && target->connector())
        startDetached(countTask(this, target->connector(), m_tableName, m_listed));
}

void TableDetailsScreen::build()
{
    AppTarget *target = AppTarget::of(this);
    if (!target)
        return;
    requestRows();
    showContent();
}

void TableDetailsScreen::requestRows()
{
    AppTarget *target = AppTarget::of(this);
    const std::shared_ptr<PostgresConnector> connector = target ? target->connector() : nullptr;
    if (connector && (!m_request || m_requestLimit != target->maxRows()))
        startRowRequest(connector, target->maxRows());
}

void TableDetailsScreen::startRowRequest(std::shared_ptr<PostgresConnector> connector, qint64 limit)
{
    m_requestLimit = limit;
    RowRequest request;
    request.generation = ++m_generation;
    m_request = request;
    startDetached(rowsTask(this, m_generation, std::move(connector), m_tableName, m_listed, m_descending, limit,
                           m_sortColumn));
}

void TableDetailsScreen::finishRowRequest(quint64 generation, ConnectorOutcome<std::optional<QList<PgRow>>> outcome)
{
    // A request that a newer one replaced is ignored.
    if (!m_request || m_request->generation != generation)
        return;
    m_request->running = false;
    m_request->failure = std::move(outcome.failure);
    // A connection that could not be opened gives an empty list: that is a failure too, not emptiness.
    if (outcome.result && !m_request->failure)
        m_request->rows = std::make_shared<const QList<PgRow>>(std::move(*outcome.result));
    showContent();
}

std::optional<ConnectorFailure> TableDetailsScreen::rowsFailure() const
{
    return m_request ? m_request->failure : std::nullopt;
}

void TableDetailsScreen::showContent()
{
    if (!m_resultPage)
        return;
    AppTarget *target = AppTarget::of(this);
    if (!target || !target->connector())
        setView(View::Nothing);
    else if (!m_request || m_request->running)
        setView(View::Loading);
    else if (!m_request->rows || m_request->failure)
        setView(View::Failed);
    else if (m_pendingSearches > 0 && m_appliedQuery.isEmpty() && !m_search->text().isEmpty())
        setView(View::Searching);
    else {
        fillGrid();
        setView(m_model->rowCount() > 0 ? View::Rows : View::NoRows);
    }
}

void TableDetailsScreen::setView(View view)
{
    const bool searchHadFocus = m_search->hasFocus();
    switch (view) {
    case View::Nothing:
        m_content->setCurrentWidget(m_nothingPage);
        break;
    case View::Loading:
    case View::Searching:
        m_content->setCurrentWidget(m_spinnerPage);
        break;
    case View::Failed:
        m_failedPage->setCause(m_request && m_request->failure ? m_request->failure->cause : QString());
        m_content->setCurrentWidget(m_failedPage);
        break;
    case View::Rows:
        m_resultStack->setCurrentWidget(m_grid);
        m_content->setCurrentWidget(m_resultPage);
        break;
    case View::NoRows:
        if (!m_noData) {
            m_noData = new NoData(m_resultStack);
            m_resultStack->addWidget(m_noData);
        }
        m_resultStack->setCurrentWidget(m_noData);
        m_content->setCurrentWidget(m_resultPage);
        break;
    }
    // The field keeps the keyboard across the spinner of a search.
    if (searchHadFocus && m_content->currentWidget() != m_resultPage)
        m_searchFocusPending = true;
    if (m_searchFocusPending && m_content->currentWidget() == m_resultPage) {
        m_searchFocusPending = false;
        m_search->setFocus();
    }
    m_view = view;
    Q_EMIT viewChanged(view);
}

void TableDetailsScreen::fillGrid()
{
    if (m_gridFilled && m_gridGeneration == m_request->generation && m_gridQuery == m_appliedQuery)
        return;
    std::shared_ptr<const QList<qsizetype>> shown;
    if (!m_appliedQuery.isEmpty())
        shown = std::make_shared<const QList<qsizetype>>(RowsModel::filterRows(*m_request->rows, m_appliedQuery));
    m_model->setRows(m_request->rows, std::move(shown));
    // Laid out now rather than from the view's timer after the first frame, which would
    // otherwise be laid out and painted a second time.
    m_grid->doItemsLayout();
    m_gridFilled = true;
    m_gridGeneration = m_request->generation;
    m_gridQuery = m_appliedQuery;
    sizeColumns();
    m_grid->scrollToTop();
}

void TableDetailsScreen::sizeColumns()
{
    // Each resizeSection() costs a pass over all the columns (the header keeps their
    // positions), so sizing them all is quadratic: 65 535 columns froze the window for 2 s.
    // Columns start at the header's default width and each is sized when it first comes into
    // view.
    m_sizedColumns = QBitArray(m_model->columnCount());
    sizeShownColumns();
}

void TableDetailsScreen::sizeShownColumns()
{
    QHeaderView *header = m_grid->horizontalHeader();
    const int count = m_model->columnCount();
    if (m_sizedColumns.size() != count)
        return;
    const int right = m_grid->viewport()->width();
    static_cast<RowsGrid *>(m_grid)->resizeColumnsQuietly([&] {
        bool resized = false;
        for (int column = std::max(header->logicalIndexAt(0), 0); column < count; ++column) {
            if (header->sectionViewportPosition(column) >= right)
                break;
            if (m_sizedColumns.testBit(column))
                continue;
            m_sizedColumns.setBit(column);
            header->resizeSection(column, sampledWidth(column));
            resized = true;
        }
        return resized;
    });
}

int TableDetailsScreen::sampledWidth(int column) const
{
    // Asking the delegate for every cell's size hint costs ~40 ms for 50 x 50 cells: measure
    // only the longest text of the column in the first rows, and the header.
    constexpr int sampleRows = 50;
    constexpr int cellPadding = 16;
    const QFontMetrics cellMetrics(m_grid->font());
    const QFontMetrics headerMetrics(m_grid->horizontalHeader()->font());
    const QHeaderView *header = m_grid->horizontalHeader();
    const int rows = std::min(m_model->rowCount(), sampleRows);
    // Longest by the bytes that its cell shows: nothing of a value beyond them is read.
    QByteArrayView longest;
    qsizetype longestShown = 0;
    for (int row = 0; row < rows; ++row) {
        const QByteArrayView value = m_model->shownRow(row)->bytes(column);
        const qsizetype shown = PgText::prefixLength(value, DisplayText::cellLimit);
        if (shown > longestShown) {
            longest = value;
            longestShown = shown;
        }
    }
    const int cell = cellMetrics.horizontalAdvance(DisplayText::cell(longest)) + cellPadding;
    const int title = headerMetrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString()) + cellPadding + 8;
    return std::clamp(std::max(cell, title), header->minimumSectionSize(), int(cellMaxWidth));
}

QWidget *TableDetailsScreen::showInfo()
{
    auto *info = new QWidget;
    info->setObjectName(QStringLiteral("infoBar"));
    info->setMaximumWidth(Styles::contentMaxWidth);
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(info);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(4);
    layout->addWidget(buildSearch());

    auto *scroll = new QScrollArea(info);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a Tab stop of its own: it scrolls to whichever chip takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *row = new QWidget(scroll);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 4, 0, 4);
    rowLayout->setSpacing(8);
    for (qint64 value : maxRowsChoices) {
        ChoiceChip *chip = buildMaxRowsButton(value);
        chip->setParent(row);
        rowLayout->addWidget(chip);
    }
    m_countLabel = new QLabel(m_countFailure ? tr("Row count unknown") : tr("%1 row(s)").arg(m_rowCount), row);
    m_countLabel->setObjectName(QStringLiteral("rowCount"));
    Styles::applyBody(m_countLabel);
    rowLayout->addWidget(m_countLabel);
    rowLayout->addStretch(1);
    scroll->setWidget(row);
    scroll->setFixedHeight(row->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(scroll);
    return info;
}

QWidget *TableDetailsScreen::buildSearch()
{
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setAccessibleName(tr("Search..."));
    QObject::connect(m_search, &QLineEdit::returnPressed, this, &TableDetailsScreen::submitSearch);
    m_searchDecoration = Decorator::searchField(m_search, [this] { clearSearch(); });
    return m_searchDecoration;
}

ChoiceChip *TableDetailsScreen::buildMaxRowsButton(qint64 value)
{
    auto *chip = new ChoiceChip(QString::number(value));
    chip->setChecked(value == m_selectedMaximum);
    QObject::connect(chip, &ChoiceChip::clicked, this, [this, value] {
        startDetached([this, value] {
            if (value == m_selectedMaximum)
                return;
            setSelectedMaximum(value);
            if (AppTarget *target = AppTarget::of(this))
                target->setMaxRows(value);
        });
    });
    m_maxRowsButtons.append(chip);
    return chip;
}

void TableDetailsScreen::sortBy(int section)
{
    const QString column = m_model->columnName(section);
    if (column == m_sortColumn) {
        m_descending = !m_descending;
    } else {
        m_sortColumn = column;
        m_descending = false;
    }
    m_request.reset();
    build();
}

void TableDetailsScreen::submitSearch()
{
    qCInfo(lcTableDetailsScreen) << "onFieldSubmitted---";
    const QString text = m_search->text();
    if (text.isEmpty()) {
        // Nothing submitted earlier may come back after this.
        ++m_searchEra;
        m_pendingSearches = 0;
        setAppliedQuery(QString());
        showContent();
        return;
    }
    setAppliedQuery(QString());
    ++m_pendingSearches;
    showContent();
    const quint64 era = m_searchEra;
    QTimer::singleShot(m_searchDelay, this, [this, text, era] {
        if (era != m_searchEra)
            return;
        --m_pendingSearches;
        setAppliedQuery(text);
        showContent();
    });
}

void TableDetailsScreen::clearSearch()
{
    // The decoration has emptied the field already.
    ++m_searchEra;
    m_pendingSearches = 0;
    setAppliedQuery(QString());
    showContent();
}

void TableDetailsScreen::showMoreDialog(const QString &text) { startDetached(moreDialogTask(this, text)); }

void TableDetailsScreen::setRowCount(qint64 count)
{
    if (count == m_rowCount)
        return;
    m_rowCount = count;
    if (m_countLabel)
        m_countLabel->setText(tr("%1 row(s)").arg(count));
    Q_EMIT rowCountChanged(count);
}

void TableDetailsScreen::setSelectedMaximum(qint64 value)
{
    if (value == m_selectedMaximum)
        return;
    m_selectedMaximum = value;
    for (ChoiceChip *chip : m_maxRowsButtons)
        chip->setChecked(chip->text() == QString::number(value));
}

void TableDetailsScreen::setAppliedQuery(const QString &query)
{
    if (query == m_appliedQuery)
        return;
    m_appliedQuery = query;
    Q_EMIT appliedQueryChanged(query);
}

void TableDetailsScreen::finishCount(ConnectorOutcome<qint64> outcome)
{
    m_countFailure = std::move(outcome.failure);
    setRowCount(outcome.result);
    // Never a count of 0 for one that could not be taken.
    if (m_countLabel && m_countFailure)
        m_countLabel->setText(tr("Row count unknown"));
}

QCoro::Task<void> TableDetailsScreen::countTask(QPointer<TableDetailsScreen> self,
                                                std::shared_ptr<PostgresConnector> connector, QString table,
                                                std::optional<CatalogueTable> listed)
{
    auto counting = connector->countRowsOutcome(std::move(table), std::move(listed));
    ConnectorOutcome<qint64> outcome = co_await std::move(counting);
    if (!self)
        co_return;
    self->finishCount(std::move(outcome));
}

QCoro::Task<void> TableDetailsScreen::rowsTask(QPointer<TableDetailsScreen> self, quint64 generation,
                                               std::shared_ptr<PostgresConnector> connector, QString table,
                                               std::optional<CatalogueTable> listed, bool descending, qint64 limit,
                                               QString orderBy)
{
    auto fetching =
        connector->fetchRowsOutcome(std::move(table), std::move(listed), descending, limit, std::move(orderBy));
    ConnectorOutcome<std::optional<QList<PgRow>>> outcome = co_await std::move(fetching);
    if (!self)
        co_return;
    self->finishRowRequest(generation, std::move(outcome));
}

QCoro::Task<void> TableDetailsScreen::moreDialogTask(QPointer<QWidget> context, QString text)
{
    if (!context)
        co_return;
    QPointer<AlertDialog> dialog =
        new AlertDialog(tr("More"), QString(), {{tr("OK"), AlertDialog::Role::Default}}, context->window());
    auto *view = new ValueViewer;
    view->setObjectName(QStringLiteral("moreText"));
    view->setAccessibleName(tr("More"));
    view->setValue(text);
    view->setMinimumSize(480, 240);
    dialog->setContent(view);
    co_await dialog->ask();
    if (dialog)
        dialog->deleteLater();
}

} // namespace quarrow
