#include "preference_merge.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace quarrow {

namespace {

QString identity(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue key = object.value(QLatin1String("key"));
        if (key.isString()) {
            const QJsonValue owner = object.value(QLatin1String("connectionKey"));
            return QStringLiteral("k:") + key.toString() + QChar(0x1f) + owner.toString();
        }
    }
    return QStringLiteral("t:") + text;
}

// QSettings reads a one-entry list back as a plain text, an empty one as nothing.
QStringList asList(const QVariant &value)
{
    if (!value.isValid())
        return {};
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    return value.toStringList();
}

} // namespace

QVariant PreferenceMerge::values(const QVariant &base, const QVariant &ours, const QVariant &theirs)
{
    if (ours.typeId() != QMetaType::QStringList)
        return ours; // a flag: the one being written is the latest change
    return QVariant(lists(asList(base), ours.toStringList(), asList(theirs)));
}

QStringList PreferenceMerge::lists(const QStringList &base, const QStringList &ours, const QStringList &theirs)
{
    // Only the entries that differ are parsed: a long list costs a count of its texts.
    struct Count {
        qsizetype base = 0;
        qsizetype ours = 0;
        qsizetype theirs = 0;
    };
    QHash<QString, Count> counts;
    counts.reserve(base.size() + 16);
    for (const QString &text : base)
        ++counts[text].base;
    for (const QString &text : ours)
        ++counts[text].ours;
    QSet<QString> changed; // by this process
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it->base != it->ours)
            changed.insert(identity(it.key()));
    }
    if (changed.isEmpty())
        return theirs;
    for (const QString &text : theirs)
        ++counts[text].theirs;

    // Our list in our order, less what they removed and we left alone, then what they added.
    QStringList merged;
    merged.reserve(std::max(theirs.size(), ours.size()));
    for (const QString &text : ours) {
        const Count count = counts.value(text);
        const bool removedByThem = count.base > 0 && count.theirs == 0;
        if (!removedByThem || changed.contains(identity(text)))
            merged.append(text);
    }
    for (const QString &text : theirs) {
        const Count count = counts.value(text);
        if (count.base == 0 && count.ours == 0 && !changed.contains(identity(text)))
            merged.append(text);
    }
    return merged;
}

} // namespace quarrow
