#pragma once

#include "quarrow_export.h"

#include <QPlainTextEdit>
#include <QTimer>

#include <utility>
#include <vector>

namespace quarrow {

// Shows a text of any size read-only and selectable. The text engine lays out a paragraph
// as a whole, so a value of megabytes on one line would freeze it: long lines are shown in
// pieces of about `pieceLength` characters, and a long value is filled in over several turns
// of the event loop. Hidden characters are shown as their escapes (DisplayText); copying maps
// the selection back to the value, so the clipboard gets exactly the characters of the value,
// without the piece breaks or the escapes.
class QUARROW_EXPORT ValueViewer : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype pieceLength = 2000;
    static constexpr int piecesPerTurn = 100;

    explicit ValueViewer(QWidget *parent = nullptr);

    void setValue(const QString &value);
    const QString &value() const { return m_value; }
    // True once every piece of the value is in the document.
    bool isComplete() const { return m_scanned && m_shownPieces == m_pieces.size(); }
    // The part of the value that the current selection covers; an escape that the selection
    // touches counts whole.
    QString selectedValue() const;

    // As wide as the value's first lines, and tall enough for a few of them: the dialog that
    // holds the viewer narrows it to what it can show, and the text wraps inside that.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void completed();

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void appendPieces();
    void measureIdealSize();
    // Finds the next piece of the value (false at its end).
    bool scanPiece();
    QString pieceText(size_t piece) const;
    // Where a document position lies in the value; inside an escape, before the character it
    // stands for, or after it when `after`.
    qsizetype valueOffset(int documentPosition, bool after) const;

    QString m_value;
    int m_idealTextWidth = 0;
    int m_idealLines = 1;
    std::vector<std::pair<qsizetype, qsizetype>> m_pieces; // start in the value, length
    size_t m_shownPieces = 0;
    qsizetype m_scan = 0;
    bool m_scanned = false;
    QTimer m_filler;
};

} // namespace quarrow
