#pragma once

#include "quarrow_export.h"

#include <QWidget>

class QLabel;

namespace quarrow {

// The empty-state view: the "nothing here" picture and a message box, centred, scrolling
// vertically when the room is too small. Black on white in both appearances.
class QUARROW_EXPORT NoData : public QWidget {
    Q_OBJECT
public:
    explicit NoData(QWidget *parent = nullptr);

    static constexpr int pictureSize = 300;
    static QString messageText();

    QLabel *picture() const { return m_picture; }
    QLabel *message() const { return m_message; }

private:
    QLabel *m_picture = nullptr;
    QLabel *m_message = nullptr;
};

} // namespace quarrow
