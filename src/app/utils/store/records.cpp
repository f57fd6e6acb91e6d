/*
 * Turns connection, tunnel and favourite records into their stored JSON text and back. Reading
 * goes from text through parseObject to the typed read helpers, which fill a local record that is
 * returned only if every check passes, so a caller gets a whole record or nullopt. Writing goes
 * through IndentedWriter for connections and their nested tunnel, and through a hand-built single
 * line for favourites. Both directions are stateless, and field order in the text is decided by
 * the order of the calls.
 */
#include "records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace quarrow {

namespace {

// The reader is strict: a field that is present must have the type the writer gives it,
// otherwise the whole record is refused rather than guessed at.
enum class Presence { Required, Optional };

// An absent optional field returns true without touching out, so the struct's own default
// survives, such as 22 for sshPort. An explicit JSON null is not undefined: it fails the type
// check and refuses the record.
bool readText(const QJsonObject &object, const char *name, Presence presence, QString &out)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined())
        return presence == Presence::Optional;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readBool(const QJsonObject &object, const char *name, Presence presence, bool &out)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined())
        return presence == Presence::Optional;
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

bool readInteger(const QJsonObject &object, const char *name, Presence presence, qint64 &out)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined())
        return presence == Presence::Optional;
    if (!value.isDouble())
        return false;
    // JSON numbers arrive as doubles: only whole numbers that a double holds exactly count.
    const double number = value.toDouble();
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    // 5432 passes, 5432.5 fails because trunc gives 5432, and 2^53 itself still passes. The limit
    // also keeps the cast below within the range of qint64.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > exactLimit)
        return false;
    out = static_cast<qint64>(number);
    return true;
}

// A scrambled password is Base64; anything else cannot be a password this system wrote.
bool isScrambledForm(const QString &text)
{
    if (text.isEmpty())
        return true;
    const QByteArray bytes = text.toUtf8();
    // Without the abort option the decoder skips characters outside the alphabet and still reports
    // Ok, so "ab!c" would pass.
    return QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors).decodingStatus
           == QByteArray::Base64DecodingStatus::Ok;
}

std::optional<QJsonObject> parseObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Empty text is a parse error, while a valid top-level array parses and is refused by the
    // second test.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString quoted(const QString &text)
{
    // Qt's writer escapes exactly what JSON needs and keeps non-ASCII as UTF-8; a
    // one-element array is the smallest document that holds a bare string.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts off the brackets: the text a gives the five bytes ["a"], and the middle three are "a"
    // with its quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Writes fields in the order they are added, which QJsonObject cannot do (it sorts keys).
class IndentedWriter {
public:
    explicit IndentedWriter(int level) : m_level(level) { m_out = QStringLiteral("{\n"); }

    // rawValue goes in unescaped, so it must already be valid JSON. Strings have to come through
    // text(), which quotes them; a nested object or null is passed as it is.
    void field(const char *name, const QString &rawValue)
    {
        // The comma is written ahead of each later field, so the last one is never followed by a
        // comma, which JSON forbids.
        if (!m_first)
            m_out += QStringLiteral(",\n");
        m_first = false;
        m_out += QString(m_level + 1, QLatin1Char(' '));
        m_out += quoted(QLatin1String(name));
        m_out += QStringLiteral(": ");
        m_out += rawValue;
    }
    void text(const char *name, const QString &value) { field(name, quoted(value)); }
    void integer(const char *name, qint64 value) { field(name, QString::number(value)); }
    void boolean(const char *name, bool value) { field(name, value ? QStringLiteral("true") : QStringLiteral("false")); }

    // Appends the closing brace to the buffer itself, so it is called once, after the last field.
    // The brace sits one space left of the fields: at level 1 they have two spaces and the brace
    // one.
    QString finish()
    {
        m_out += QLatin1Char('\n');
        m_out += QString(m_level, QLatin1Char(' '));
        m_out += QLatin1Char('}');
        return m_out;
    }

private:
    int m_level;
    bool m_first = true;
    QString m_out;
};

} // namespace

std::optional<SSHTunnelData> SSHTunnelData::fromJson(const QJsonObject &object)
{
    SSHTunnelData tunnel;
    // The chain stops at the first bad field, leaving a half-filled local that is then dropped.
    // keyPassphrase is not read, so it stays empty.
    const bool ok = readText(object, "key", Presence::Optional, tunnel.key)
                    && readText(object, "sshHost", Presence::Optional, tunnel.sshHost)
                    && readInteger(object, "sshPort", Presence::Optional, tunnel.sshPort)
                    && readText(object, "sshUsername", Presence::Optional, tunnel.sshUsername)
                    && readText(object, "sshPassword", Presence::Optional, tunnel.sshPassword)
                    && readText(object, "authMethod", Presence::Optional, tunnel.authMethod)
                    && readText(object, "privateKeyPath", Presence::Optional, tunnel.privateKeyPath);
    if (!ok || !isScrambledForm(tunnel.sshPassword))
        return std::nullopt;
    return tunnel;
}

QString SSHTunnelData::toJson(int level) const
{
    IndentedWriter writer(level);
    writer.text("key", key);
    writer.text("sshHost", sshHost);
    writer.integer("sshPort", sshPort);
    writer.text("sshUsername", sshUsername);
    writer.text("sshPassword", sshPassword);
    writer.text("authMethod", authMethod);
    writer.text("privateKeyPath", privateKeyPath);
    return writer.finish();
}

std::optional<ConnectionData> ConnectionData::fromJson(const QString &text)
{
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    return fromJsonObject(*object);
}

std::optional<ConnectionData> ConnectionData::fromJsonObject(const QJsonObject &object)
{
    ConnectionData record;
    // Only the fields named here are looked at; unknown ones are ignored and are lost when the
    // record is written again.
    const bool ok = readText(object, "key", Presence::Required, record.key)
                    && readText(object, "name", Presence::Required, record.name)
                    && readText(object, "host", Presence::Optional, record.host)
                    && readInteger(object, "port", Presence::Required, record.port)
                    && readText(object, "database", Presence::Optional, record.database)
                    && readText(object, "username", Presence::Optional, record.username)
                    && readText(object, "password", Presence::Optional, record.password)
                    && readBool(object, "useSSL", Presence::Required, record.useSSL)
                    && readBool(object, "savePassword", Presence::Optional, record.savePassword)
                    && readInteger(object, "createdDate", Presence::Required, record.createdDate);
    if (!ok || !isScrambledForm(record.password))
        return std::nullopt;

    const QJsonValue tunnel = object.value(QLatin1String("sshTunnel"));
    if (tunnel.isObject()) {
        record.sshTunnel = SSHTunnelData::fromJson(tunnel.toObject());
        // An empty sshTunnel means a direct connection, so a damaged tunnel has to refuse the
        // whole record. Otherwise the connection would silently bypass its tunnel.
        if (!record.sshTunnel)
            return std::nullopt;
    } else if (!tunnel.isUndefined() && !tunnel.isNull()) {
        return std::nullopt;
    }
    return record;
}

QString ConnectionData::toJson() const
{
    IndentedWriter writer(0);
    // The order of these calls is the stored order; moving one changes the text of every record.
    // The passwords are written just as the record holds them.
    writer.text("key", key);
    writer.text("name", name);
    writer.text("host", host);
    writer.integer("port", port);
    writer.text("database", database);
    writer.text("username", username);
    writer.text("password", password);
    writer.boolean("useSSL", useSSL);
    writer.boolean("savePassword", savePassword);
    // Level 1 lines up the nested closing brace with this record's own fields. The opening brace
    // carries no indent because it follows the name on the same line.
    writer.field("sshTunnel", sshTunnel ? sshTunnel->toJson(1) : QStringLiteral("null"));
    writer.integer("createdDate", createdDate);
    return writer.finish();
}

std::optional<FavouriteData> FavouriteData::fromJson(const QString &text)
{
    const auto object = parseObject(text);
    if (!object)
        return std::nullopt;
    FavouriteData favourite;
    if (!readText(*object, "connectionKey", Presence::Required, favourite.connectionKey)
        || !readText(*object, "key", Presence::Required, favourite.key))
        return std::nullopt;
    return favourite;
}

QString FavouriteData::toJson() const
{
    // For connection c1 and table public.users this gives
    // {"connectionKey":"c1","key":"public.users"}, without spaces or a final newline.
    return QStringLiteral("{\"connectionKey\":") + quoted(connectionKey) + QStringLiteral(",\"key\":")
           + quoted(key) + QLatin1Char('}');
}

} // namespace quarrow
