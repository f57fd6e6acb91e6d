// Every `#include "..."` under src/ against the layers that the build files declare: a file may
// include the headers of its own layer and of the layers that its layer names in DEPENDS,
// directly or through others, and the headers made at build time. What the layers are, which
// files they hold and whom they depend on comes from the quarrow_add_layer and
// quarrow_note_layer calls themselves, written out when the build is configured.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// One layer as the map lists it: depends holds only the layers it names itself, and reachable()
// adds the indirect ones.
struct Layer {
    QStringList depends;
    QStringList includeDirectories;
    QStringList sources;
};

// The whole map, indexed both ways: layers leads from a layer to its files, owners from a file
// back to its layers. The keys of owners are cleaned paths, so a path must go through
// QDir::cleanPath before it is looked up.
struct LayerMap {
    QString sourceRoot;
    QSet<QString> generatedHeaders;
    QHash<QString, Layer> layers;
    QHash<QString, QSet<QString>> owners; // file → the layers that list it
};

// A value that is missing or is no array gives an empty list, so an absent key in the map reads as
// "none".
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

// Ends the run when the map cannot be opened. Text that is not valid JSON gives an empty map
// instead, which everySourceHasALayer() then rejects because its source root is no directory.
LayerMap readLayerMap()
{
    QFile file(QStringLiteral(QUARROW_LAYER_MAP));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", QUARROW_LAYER_MAP);
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    LayerMap map;
    map.sourceRoot = QDir::cleanPath(root.value(QLatin1String("sourceRoot")).toString());
    const QStringList generated = strings(root.value(QLatin1String("generatedHeaders")));
    map.generatedHeaders = QSet<QString>(generated.begin(), generated.end());
    const QJsonObject layers = root.value(QLatin1String("layers")).toObject();
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        const QJsonObject object = it.value().toObject();
        Layer layer{strings(object.value(QLatin1String("depends"))),
                    strings(object.value(QLatin1String("includeDirectories"))),
                    strings(object.value(QLatin1String("sources")))};
        // A file listed by two layers gets both as owners, since the set grows with each layer
        // that names it.
        for (const QString &source : std::as_const(layer.sources))
            map.owners[QDir::cleanPath(source)].insert(it.key());
        map.layers.insert(it.key(), layer);
    }
    return map;
}

const LayerMap &layerMap()
{
    // Read once, at the first call, and shared by the data function and all rows.
    static const LayerMap map = readLayerMap();
    return map;
}

// `layer` itself and every layer it reaches through DEPENDS.
QSet<QString> reachable(const LayerMap &map, const QString &layer)
{
    // With A depending on B and B on C, the result for A is {A, B, C}. The seen set also ends the
    // walk when layers depend on each other in a circle or are reached by two ways.
    QSet<QString> seen;
    QStringList pending{layer};
    while (!pending.isEmpty()) {
        const QString next = pending.takeLast();
        if (seen.contains(next))
            continue;
        seen.insert(next);
        pending.append(map.layers.value(next).depends);
    }
    return seen;
}

// As the compiler looks for a quoted name: beside the including file, then in the include
// directories in order. Empty when it is found nowhere.
QString resolve(const QString &includer, const QString &name, const QStringList &directories)
{
    // Cleaning folds a name such as "../a.h" into a plain path, the form that the keys of owners
    // have.
    const QString beside = QDir::cleanPath(QFileInfo(includer).absolutePath() + QLatin1Char('/') + name);
    if (QFileInfo::exists(beside))
        return beside;
    for (const QString &directory : directories) {
        const QString candidate = QDir::cleanPath(directory + QLatin1Char('/') + name);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

QString relative(const LayerMap &map, const QString &path)
{
    // The slash keeps a sibling directory out: with the root /p/src, /p/src/a.h becomes src/a.h,
    // while /p/src2/a.h stays whole.
    return path.startsWith(map.sourceRoot + QLatin1Char('/')) ? QLatin1String("src") + path.mid(map.sourceRoot.size())
                                                               : path;
}

QString joined(const QSet<QString> &names)
{
    // A QSet has no fixed order; sorting keeps the message the same from run to run.
    QStringList list(names.begin(), names.end());
    list.sort();
    return list.join(QLatin1String(", "));
}

// "file:line: ..." for each include of `file` that its layers may not use.
QStringList violationsIn(const LayerMap &map, const QString &file)
{
    // A file with several owners may use what any one of them may use, and its includes are
    // searched for in the directories of all of them.
    const QSet<QString> owners = map.owners.value(file);
    QSet<QString> allowed;
    QStringList directories;
    for (const QString &owner : owners) {
        allowed.unite(reachable(map, owner));
        directories.append(map.layers.value(owner).includeDirectories);
    }

    // Takes only quoted names, also with spaces around the #; an include in angle brackets does
    // not match and is passed over.
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"));
    QFile source(file);
    // An unreadable file is reported as a violation, so that it cannot pass as one without
    // includes.
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("%1: cannot be read").arg(relative(map, file))};
    QStringList violations;
    int number = 0;
    while (!source.atEnd()) {
        const QString line = QString::fromUtf8(source.readLine());
        // Counted before any continue, so that the reported number is the line's own, starting at
        // 1.
        ++number;
        const QRegularExpressionMatch match = includeLine.match(line);
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1);
        const QString where = QStringLiteral("%1:%2: \"%3\"").arg(relative(map, file)).arg(number).arg(name);
        // Tested before resolve(), so a generated header is accepted wherever it lies and even if
        // it is not on disk. Only the file name is compared, without its directory.
        if (map.generatedHeaders.contains(QFileInfo(name).fileName()))
            continue;
        const QString target = resolve(file, name, directories);
        if (target.isEmpty()) {
            violations.append(where + QLatin1String(" is found nowhere"));
            continue;
        }
        if (!target.startsWith(map.sourceRoot + QLatin1Char('/')))
            continue; // outside the sources: a library's header or one made by the build
        const QSet<QString> targetOwners = map.owners.value(target);
        // One shared layer is enough. A target that no layer lists has an empty set, which
        // intersects nothing, and is reported as belonging to "no layer".
        if (!targetOwners.intersects(allowed))
            violations.append(where + QStringLiteral(" belongs to %1, which %2 may not use")
                                          .arg(targetOwners.isEmpty() ? QStringLiteral("no layer") : joined(targetOwners),
                                               joined(owners)));
    }
    return violations;
}

} // namespace

// The first test checks that the map and the source tree agree, and the second relies on that map
// to judge the includes, one row per layer.
class TestLayering : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everySourceHasALayer();
    void includesFollowDependencies_data();
    void includesFollowDependencies();
};

void TestLayering::everySourceHasALayer()
{
    const LayerMap &map = layerMap();
    // With a wrong root the iterator below would find no files, and the check for unlisted ones
    // would pass without having looked at anything.
    QVERIFY2(QFileInfo(map.sourceRoot).isDir(), qPrintable(map.sourceRoot));
    QVERIFY(map.layers.contains(QStringLiteral("quarrow_host")));
    QStringList unlisted;
    QDirIterator it(map.sourceRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir::cleanPath(it.next());
        if (!map.owners.contains(file))
            unlisted.append(relative(map, file));
    }
    unlisted.sort();
    QVERIFY2(unlisted.isEmpty(), qPrintable(QLatin1String("in no layer's sources: ") + unlisted.join(QLatin1String(", "))));
    QStringList missing;
    // The other direction: a path that the map still lists must exist on disk.
    for (auto it = map.owners.begin(); it != map.owners.end(); ++it) {
        if (!QFileInfo::exists(it.key()))
            missing.append(relative(map, it.key()));
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QLatin1String("listed but absent: ") + missing.join(QLatin1String(", "))));
}

void TestLayering::includesFollowDependencies_data()
{
    QTest::addColumn<QString>("layer");
    QStringList names = layerMap().layers.keys();
    // The keys of a QHash come in no fixed order; sorting gives the rows a stable one.
    names.sort();
    for (const QString &name : std::as_const(names))
        QTest::newRow(qPrintable(name)) << name;
}

void TestLayering::includesFollowDependencies()
{
    QFETCH(QString, layer);
    const LayerMap &map = layerMap();
    QStringList violations;
    for (const QString &file : map.layers.value(layer).sources) {
        // Other kinds of files that a layer may list are not searched for includes.
        if (file.endsWith(QLatin1String(".h")) || file.endsWith(QLatin1String(".cpp")))
            violations.append(violationsIn(map, QDir::cleanPath(file)));
    }
    // The leading line break puts the first violation on a line of its own, like those after it.
    QVERIFY2(violations.isEmpty(), qPrintable(QLatin1Char('\n') + violations.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestLayering)
#include "test_layering.moc"
