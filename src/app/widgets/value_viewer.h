#pragma once

#include "quarrow_export.h"

#include <QPlainTextEdit>

#include <vector>

namespace quarrow {

// Shows a text of any size read-only and selectable. The text engine lays out a paragraph
// as a whole, so a value of megabytes on one line would freeze it: long lines are shown in
// pieces of `pieceLength` characters. Copying maps the selection back to the value, so the
// clipboard gets exactly the characters of the value, without the piece breaks.
class QUARROW_EXPORT ValueViewer : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype pieceLength = 2000;

    explicit ValueViewer(QWidget *parent = nullptr);

    void setValue(const QString &value);
    const QString &value() const { return m_value; }
    // The part of the value that the current selection covers.
    QString selectedValue() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    qsizetype valueOffset(int documentPosition) const;

    QString m_value;
    std::vector<qsizetype> m_blockStarts; // where each shown block starts in the value
};

} // namespace quarrow
