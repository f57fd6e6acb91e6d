#include "column_sizer.h"

#include "rows_model.h"
#include "utils/display_text.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <list>
#include <vector>

namespace quarrow {

namespace {

// What the cell delegate leaves around its text, and the header around its title.
constexpr int cellPadding = 16;
constexpr int headerPadding = cellPadding + 8;

} // namespace

ColumnSizer::ColumnSizer(QTableView *grid, const RowsModel *model, int maxWidth)
    : m_grid(grid), m_model(model), m_maxWidth(maxWidth)
{
}

void ColumnSizer::reset()
{
    m_sized = QBitArray(m_model->columnCount());
    m_pending = false;
}

bool ColumnSizer::sizeShown(std::chrono::nanoseconds budget)
{
    QHeaderView *header = m_grid->horizontalHeader();
    const int count = m_model->columnCount();
    m_pending = false;
    if (m_sized.size() != count)
        return false;
    QElapsedTimer clock;
    clock.start();
    const int right = m_grid->viewport()->width();
    const int first = std::max(header->logicalIndexAt(0), 0);
    // Sections in model order from left to right, none hidden: each begins where the one before
    // ends, so no position is asked of the header, which recounts them all after every resize.
    const bool inOrder = !header->sectionsMoved() && header->hiddenSectionCount() == 0 && !header->isRightToLeft();
    int position = count > 0 ? header->sectionViewportPosition(first) : 0;
    bool resized = false;
    // A header that paints works out the area to repaint from the section's position after each
    // resize, a pass over every section: held back, it repaints once at the end.
    bool heldBack = false;
    for (int column = first; column < count; ++column) {
        if (!inOrder)
            position = header->sectionViewportPosition(column);
        if (position >= right)
            break;
        if (!m_sized.testBit(column)) {
            if (resized && std::chrono::nanoseconds(clock.nsecsElapsed()) >= budget) {
                m_pending = true;
                break;
            }
            if (!heldBack && header->updatesEnabled()) {
                header->setUpdatesEnabled(false);
                heldBack = true;
            }
            m_sized.setBit(column);
            header->resizeSection(column, fittedWidth(column));
            resized = true;
        }
        position += header->sectionSize(column);
    }
    if (heldBack)
        header->setUpdatesEnabled(true);
    return resized;
}

const std::array<qreal, 128> &ColumnSizer::asciiAdvances(const QFont &font)
{
    struct Advances {
        QFont font;
        std::array<qreal, 128> advance{};
    };
    // Grids live on the window's thread and use a font or two.
    static std::list<Advances> known;
    for (const Advances &entry : known) {
        if (entry.font == font)
            return entry.advance;
    }
    if (known.size() >= 4)
        known.pop_front();
    Advances &entry = known.emplace_back();
    entry.font = font;
    const QFontMetricsF metrics(font);
    // As a text of one character, which carries the letter spacing a character adds to a text.
    for (int c = 0x20; c < 0x7F; ++c)
        entry.advance[size_t(c)] = metrics.horizontalAdvance(QString(QChar(c)));
    return entry.advance;
}

int ColumnSizer::fittedWidth(int column) const
{
    const QHeaderView *header = m_grid->horizontalHeader();
    const QFontMetrics headerMetrics(header->font());
    const int title = headerMetrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString())
                      + headerPadding;
    int widest = title;
    if (widest < m_maxWidth)
        widest = std::max(widest, widestCell(column, m_maxWidth - cellPadding) + cellPadding);
    return std::clamp(widest, header->minimumSectionSize(), m_maxWidth);
}

int ColumnSizer::widestCell(int column, int enough) const
{
    const QFont font = m_grid->font();
    const std::array<qreal, 128> &advance = asciiAdvances(font);
    const QFontMetrics metrics(font);
    const int rows = m_model->rowCount();
    int widest = 0;
    // Texts of printable ASCII only: the sum of their characters' advances bounds their width
    // closely (kerning moves it by a pixel or so, well inside a cell's padding), so only the few
    // whose bound beats the widest measured are laid out.
    struct Bound {
        qreal width;
        int row;
    };
    std::vector<Bound> ascii;
    for (int row = 0; row < rows && widest < enough; ++row) {
        const QByteArrayView value = m_model->shownRow(row)->bytes(column);
        const qsizetype scanned = std::min(value.size(), DisplayText::cellLimit);
        qreal sum = 0;
        bool plain = true;
        for (qsizetype i = 0; i < scanned; ++i) {
            const auto byte = static_cast<unsigned char>(value[i]);
            if (byte >= 0x20 && byte < 0x7F)
                sum += advance[byte];
            else if (byte == '\t' || byte == '\n' || byte == '\r')
                sum += advance[' '];
            else {
                plain = false;
                break;
            }
        }
        if (plain)
            ascii.push_back({sum, row});
        else // wide glyphs, other fonts, shaping: measured as drawn
            widest = std::max(widest, metrics.horizontalAdvance(DisplayText::cell(value)));
    }
    std::sort(ascii.begin(), ascii.end(), [](const Bound &a, const Bound &b) { return a.width > b.width; });
    for (const Bound &bound : ascii) {
        if (widest >= enough || bound.width <= widest)
            break;
        widest = std::max(widest, metrics.horizontalAdvance(DisplayText::cell(m_model->shownRow(bound.row)->bytes(column))));
    }
    return widest;
}

} // namespace quarrow
