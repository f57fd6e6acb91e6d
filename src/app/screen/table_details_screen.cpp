#include "table_details_screen.h"

#include "app_target.h"
#include "styles.h"
#include "utils/async/detached.h"
#include "utils/view/decorator.h"
#include "utils/display_text.h"
#include "utils/view/no_data.h"
#include "utils/postgres_connector.h"
#include "widgets/alert_dialog.h"
#include "widgets/choice_chip.h"
#include "widgets/failure_view.h"
#include "widgets/icons.h"
#include "widgets/input_decoration.h"
#include "widgets/progress_spinner.h"
#include "widgets/rows_grid.h"
#include "widgets/rows_model.h"
#include "widgets/rows_search.h"
#include "widgets/title_bar.h"
#include "widgets/value_viewer.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quarrow {

Q_LOGGING_CATEGORY(lcTableDetailsScreen, "TableDetailsScreen")

namespace {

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
    m_model = new RowsModel(this);
    // The widgets are made when the screen opens, once its requests are on their way.
}

void TableDetailsScreen::buildPage()
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    m_titleBar = new TitleBar(DisplayText::name(m_tableName), TitleBar::WithBack, this);
    column->addWidget(m_titleBar);

    m_content = new QStackedWidget(this);
    column->addWidget(m_content, 1);

    m_nothingPage = new QWidget(m_content);
    m_content->addWidget(m_nothingPage);

    m_spinnerPage = centred(new ProgressSpinner, m_content);
    m_content->addWidget(m_spinnerPage);
    m_content->setCurrentWidget(m_nothingPage);
    // The failure's page is made when a request first fails.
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

    m_grid = new RowsGrid(m_model, cellMaxWidth, m_resultStack);
    m_grid->setObjectName(QStringLiteral("rowsGrid"));
    m_grid->setAccessibleName(m_tableName);
    const QFont body = Styles::body(this).font;
    m_grid->setFont(body);
    m_grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(body).height() + 16);
    QObject::connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
                     [this](int section) { startDetached([this, section] { sortBy(section); }); });
    QObject::connect(m_grid, &RowsGrid::cellOpened, this, [this](const QModelIndex &index) {
        startDetached([this, index] { showMoreDialog(index.data(RowsModel::FullTextRole).toString()); });
    });
    m_resultStack->addWidget(m_grid);

    // Style work done now overlaps the wait for the rows instead of delaying their first frame.
    m_resultPage->ensurePolished();
    // The empty-state view (with its picture) is made when first needed.
}

TableDetailsScreen::~TableDetailsScreen()
{
    // Left while the server still works on its count or rows: nobody waits for them any more.
    const std::shared_ptr<PostgresConnector> connector = m_asked.lock();
    if (connector && (m_countPending || (m_request && m_request->running)))
        connector->cancelIssued();
}

bool TableDetailsScreen::event(QEvent *event)
{
    // AppTarget is reachable only once the page sits in the registry (pushed on a navigator).
    if (!m_opened && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        open();
    return QWidget::event(event);
}

QTableView *TableDetailsScreen::grid() const { return m_grid; }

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
    if (!target) {
        // Not yet in the registry: the page shows its title, and opens when it is.
        if (!m_titleBar)
            buildPage();
        return;
    }
    m_opened = true;
    setSelectedMaximum(target->maxRows());
    initialize();
    QObject::connect(target, &AppTarget::changed, this, &TableDetailsScreen::build);
    requestRows();
    // Built while the first requests travel: the connect, not the widgets, comes first.
    if (!m_titleBar)
        buildPage();
    buildResultView();
    showContent();
}

void TableDetailsScreen::initialize()
{
    AppTarget *target = AppTarget::of(this);
    if (target && target->connector()) {
        m_countPending = true;
        m_asked = target->connector();
        startDetached(countTask(this, target->connector(), m_tableName, m_listed));
    }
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
    m_asked = connector;
    RowRequest request;
    request.generation = ++m_generation;
    m_request = request;
    // The spinner first: a statement that the server refuses at once may end within the call.
    showContent();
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
    else if (m_pendingSearches > 0 && m_appliedQuery.isEmpty() && !m_searchField->text().isEmpty())
        setView(View::Searching);
    else {
        fillGrid();
        setView(m_model->rowCount() > 0 ? View::Rows : View::NoRows);
    }
}

void TableDetailsScreen::setView(View view)
{
    const bool searchHadFocus = m_searchField->hasFocus();
    switch (view) {
    case View::Nothing:
        m_content->setCurrentWidget(m_nothingPage);
        break;
    case View::Loading:
    case View::Searching:
        m_content->setCurrentWidget(m_spinnerPage);
        break;
    case View::Failed:
        if (!m_failedPage) {
            m_failedPage = new FailureView(tr("Could not load rows. Check the connection."), QString(),
                                           FailureView::WithoutPicture, m_content);
            m_content->addWidget(m_failedPage);
        }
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
        m_searchField->setFocus();
    }
    m_view = view;
    Q_EMIT viewChanged(view);
}

void TableDetailsScreen::fillGrid()
{
    if (m_gridFilled && m_gridGeneration == m_request->generation && m_gridSearch == m_appliedQuery)
        return;
    std::shared_ptr<const QList<qsizetype>> shown;
    if (!m_appliedQuery.isEmpty())
        shown = std::make_shared<const QList<qsizetype>>(RowsSearch(m_appliedQuery).matchingRows(*m_request->rows));
    m_model->setRows(m_request->rows, std::move(shown));
    // Laid out now rather than from the view's timer after the first frame, which would
    // otherwise be laid out and painted a second time.
    m_grid->doItemsLayout();
    m_gridFilled = true;
    m_gridGeneration = m_request->generation;
    m_gridSearch = m_appliedQuery;
    m_grid->sizeColumns();
    m_grid->scrollToTop();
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
    m_countLabel = new QLabel(m_countFailure ? countUnknownText() : tr("%1 row(s)").arg(m_rowCount), row);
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
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setAccessibleName(tr("Search..."));
    QObject::connect(m_searchField, &QLineEdit::returnPressed, this, &TableDetailsScreen::submitSearch);
    m_searchDecoration = Decorator::searchField(m_searchField, [this] { clearSearch(); });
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
    const QString text = m_searchField->text();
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

void TableDetailsScreen::finishCount(ConnectorOutcome<qint64> outcome, std::chrono::milliseconds took)
{
    m_countPending = false;
    m_countFailure = std::move(outcome.failure);
    m_countTook = took;
    setRowCount(outcome.result);
    // Never a count of 0 for one that could not be taken.
    if (m_countLabel && m_countFailure)
        m_countLabel->setText(countUnknownText());
}

QString TableDetailsScreen::countUnknownText() const
{
    // A count that our own time limit stopped is told as such, with the time it ran (whole
    // seconds: the limit is what the user would look for).
    if (m_countFailure && m_countFailure->kind == ConnectorFailure::Kind::TimedOut) {
        const auto seconds = std::chrono::round<std::chrono::seconds>(m_countTook);
        return tr("Row count unknown: the count timed out after %1").arg(ConnectorFailure::seconds(seconds));
    }
    // One that the server cancelled without our asking is told in the server's words: its own
    // statement_timeout and another client's cancel request give the same SQLSTATE, and only
    // those words (in the server's language) say which it was.
    if (m_countFailure && m_countFailure->sqlState == QLatin1String("57014") && !m_countFailure->serverText.isEmpty())
        return tr("Row count unknown: %1").arg(m_countFailure->serverText);
    return tr("Row count unknown");
}

QCoro::Task<void> TableDetailsScreen::countTask(QPointer<TableDetailsScreen> self,
                                                std::shared_ptr<PostgresConnector> connector, QString table,
                                                std::optional<CatalogueTable> listed)
{
    QElapsedTimer running;
    running.start();
    ConnectorOutcome<qint64> outcome = co_await connector->countRowsOutcome(std::move(table), std::move(listed));
    if (!self)
        co_return;
    self->finishCount(std::move(outcome), std::chrono::milliseconds(running.elapsed()));
}

QCoro::Task<void> TableDetailsScreen::rowsTask(QPointer<TableDetailsScreen> self, quint64 generation,
                                               std::shared_ptr<PostgresConnector> connector, QString table,
                                               std::optional<CatalogueTable> listed, bool descending, qint64 limit,
                                               QString orderBy)
{
    ConnectorOutcome<std::optional<QList<PgRow>>> outcome = co_await connector->fetchRowsOutcome(
        std::move(table), std::move(listed), descending, limit, std::move(orderBy));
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
    dialog->setContent(view, AlertDialog::ContentWidth::Window);
    co_await dialog->ask();
    if (dialog)
        dialog->deleteLater();
}

} // namespace quarrow
