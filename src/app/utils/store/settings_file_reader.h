#pragma once

#include "quarrow_export.h"

#include <QByteArrayView>
#include <QStringList>
#include <QVariantMap>

namespace quarrow {

// What the settings file holds, as far as it could be understood.
struct QUARROW_EXPORT SettingsFileContent {
    // Full keys ("quarrowv1_connection", "group/key") to a QString, a QStringList, or an
    // invalid QVariant (QSettings' form of the empty list), exactly as QSettings reads them.
    QVariantMap values;
    // The first few lines that were not understood, for the log ("line 3: unterminated quote").
    QStringList problems;
    qsizetype problemCount = 0;

    bool complete() const { return problemCount == 0; }
};

// Reads an INI file in the form QSettings writes it, without QSettings' two hazards:
// a quote or section header that is never closed makes QSettings swallow every line after
// it, and a value in one of its typed forms (@Variant, @ByteArray, ...) is deserialised,
// which a crafted line turns into a request for gigabytes. Here every physical line stands
// on its own, and only the value forms the store writes (texts, lists of texts, the empty
// list) are decoded; everything else is reported and left out. Linear in the input.
class QUARROW_EXPORT SettingsFileReader {
public:
    static SettingsFileContent read(QByteArrayView data);

    SettingsFileReader() = delete;
};

} // namespace quarrow
