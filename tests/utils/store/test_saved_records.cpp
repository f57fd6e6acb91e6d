// Record texts, their reader and the scrambled password form: no services needed.

#include "build_config.h"
#include "utils/constants.h"
#include "utils/functions.h"
#include "log_capture.h"
#include "utils/store/records.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

using namespace quarrow;

// Lets records travel as a test data column through addColumn and QFETCH. The macro has to stand
// outside any namespace and name the type in full.
Q_DECLARE_METATYPE(quarrow::ConnectionData)

namespace quarrow {
// Readable failures: QtTest prints the stored text of a record.
char *toString(const ConnectionData &record) { return qstrdup(record.toJson().toUtf8().constData()); }
} // namespace quarrow

namespace {

// The plain record without a tunnel, and the base of tunnelRecord. Its values are repeated
// literally in the texts of connectionText_data, so a change here needs the same change there.
ConnectionData directRecord()
{
    ConnectionData r;
    r.key = QStringLiteral("0b5c7a0e-6f1d-4c3e-9a53-2f1e8d7c6b5a");
    r.name = QStringLiteral("Orders");
    r.host = QStringLiteral("db.example.com");
    r.port = 6543;
    r.database = QStringLiteral("shop");
    r.username = QStringLiteral("reader");
    r.password = QString();
    r.useSSL = false;
    r.savePassword = true;
    // Milliseconds since the epoch, too large for 32 bits, so a reader or writer that narrows the
    // number fails the comparison.
    r.createdDate = 1763593024988;
    return r;
}

ConnectionData tunnelRecord()
{
    ConnectionData r = directRecord();
    // One name with everything that needs care in JSON: quotes, a backslash, a line break and a
    // letter outside ASCII.
    r.name = QStringLiteral("Café \"east\"\\wing\n2");
    r.useSSL = true;
    r.savePassword = false;
    SSHTunnelData t;
    t.key = QStringLiteral("9d2a4b6c-1e3f-4a5b-8c7d-0e1f2a3b4c5d");
    t.sshHost = QStringLiteral("bastion.example.com");
    t.sshPort = 2222;
    t.sshUsername = QStringLiteral("jump");
    t.sshPassword = QString();
    t.authMethod = QStringLiteral("Password");
    // The blanks at both ends are deliberate: the path must come back untrimmed.
    t.privateKeyPath = QStringLiteral(" /home/me/.ssh/id_ed25519 ");
    r.sshTunnel = t;
    return r;
}

// Builds scrambled text from raw bytes: XOR with the key byte, then Base64. Unlike xorEncrypt,
// which starts from a QString, it can wrap bytes that are not valid UTF-8, which the fallback test
// needs.
QString scrambledBytes(const QByteArray &clear)
{
    QByteArray bytes = clear;
    for (char &b : bytes)
        b = static_cast<char>(b ^ static_cast<char>(QUARROW_XOR_KEY));
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// The tests have no state in common and can run in any order. Where a function has a partner
// ending in _data, Qt Test calls that one first and then runs the test once per row.
class TestSavedRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectionText_data();
    void connectionText();
    void favouriteText();
    void readerAcceptsAnyWhiteSpaceAndDefaults();
    void readerRefusesWrongShapes_data();
    void readerRefusesWrongShapes();
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void unscrambleFallsBackToOneCharacterPerByte_data();
    void unscrambleFallsBackToOneCharacterPerByte();
    void unscrambleInvalidBase64();
    void demoConnection();
    void newKeysAndTimes();
};

void TestSavedRecords::connectionText_data()
{
    QTest::addColumn<ConnectionData>("record");
    QTest::addColumn<QString>("expected");

    // The text is compared character by character, so key order, the indent of one space per level
    // and the explicit null for a missing tunnel are all part of the stored format.
    QTest::newRow("direct") << directRecord()
                            << QStringLiteral("{\n"
                                              " \"key\": \"0b5c7a0e-6f1d-4c3e-9a53-2f1e8d7c6b5a\",\n"
                                              " \"name\": \"Orders\",\n"
                                              " \"host\": \"db.example.com\",\n"
                                              " \"port\": 6543,\n"
                                              " \"database\": \"shop\",\n"
                                              " \"username\": \"reader\",\n"
                                              " \"password\": \"\",\n"
                                              " \"useSSL\": false,\n"
                                              " \"savePassword\": true,\n"
                                              " \"sshTunnel\": null,\n"
                                              " \"createdDate\": 1763593024988\n"
                                              "}");
    // After C++ unescaping, the name reads Café \"east\"\\wing\n2 in the JSON: quote, backslash
    // and line break are escaped, while é is written as itself. The tunnel's own keys are indented
    // by two spaces.
    QTest::newRow("tunnel-and-escapes")
        << tunnelRecord()
        << QStringLiteral("{\n"
                          " \"key\": \"0b5c7a0e-6f1d-4c3e-9a53-2f1e8d7c6b5a\",\n"
                          " \"name\": \"Café \\\"east\\\"\\\\wing\\n2\",\n"
                          " \"host\": \"db.example.com\",\n"
                          " \"port\": 6543,\n"
                          " \"database\": \"shop\",\n"
                          " \"username\": \"reader\",\n"
                          " \"password\": \"\",\n"
                          " \"useSSL\": true,\n"
                          " \"savePassword\": false,\n"
                          " \"sshTunnel\": {\n"
                          "  \"key\": \"9d2a4b6c-1e3f-4a5b-8c7d-0e1f2a3b4c5d\",\n"
                          "  \"sshHost\": \"bastion.example.com\",\n"
                          "  \"sshPort\": 2222,\n"
                          "  \"sshUsername\": \"jump\",\n"
                          "  \"sshPassword\": \"\",\n"
                          "  \"authMethod\": \"Password\",\n"
                          "  \"privateKeyPath\": \" /home/me/.ssh/id_ed25519 \"\n"
                          " },\n"
                          " \"createdDate\": 1763593024988\n"
                          "}");
}

// Uses one text in both directions: the writer must produce it exactly, and the reader must turn
// it back into an equal record.
void TestSavedRecords::connectionText()
{
    QFETCH(ConnectionData, record);
    QFETCH(QString, expected);
    QCOMPARE(record.toJson(), expected);
    const auto read = ConnectionData::fromJson(expected);
    QVERIFY(read);
    QCOMPARE(*read, record);
}

void TestSavedRecords::favouriteText()
{
    const FavouriteData favourite{QStringLiteral("123456"), QStringLiteral("public.\"odd\" täble")};
    // Unlike a connection, a favourite is written on a single line without any blanks.
    const QString expected = QStringLiteral("{\"connectionKey\":\"123456\",\"key\":\"public.\\\"odd\\\" täble\"}");
    QCOMPARE(favourite.toJson(), expected);
    QCOMPARE(FavouriteData::fromJson(expected), std::optional<FavouriteData>(favourite));
    // Keys in the opposite order and with loose spacing: the reader must go by name, so "k" still
    // ends up as the connection key and "a.b" as the key.
    QCOMPARE(FavouriteData::fromJson(QStringLiteral(" {\n\"key\" : \"a.b\", \"connectionKey\":\"k\"} ")),
             std::optional<FavouriteData>(FavouriteData{QStringLiteral("k"), QStringLiteral("a.b")}));
}

void TestSavedRecords::readerAcceptsAnyWhiteSpaceAndDefaults()
{
    // Just five keys, out of order, with tabs, CR LF and blanks around them. All other fields must
    // keep the values of a default-constructed record, which is what expected holds for them.
    const auto minimal = ConnectionData::fromJson(QStringLiteral(
        "  {\"createdDate\":5,\t\"useSSL\":false,\r\n\"port\":1,\"name\":\"n\",\"key\":\"k\"}\n"));
    QVERIFY(minimal);
    ConnectionData expected;
    expected.key = QStringLiteral("k");
    expected.name = QStringLiteral("n");
    expected.port = 1;
    expected.useSSL = false;
    expected.createdDate = 5;
    QCOMPARE(*minimal, expected);
    // Pins the default itself. The comparison above only shows that the reader and the struct
    // agree, and would still pass if both changed to false.
    QVERIFY(minimal->savePassword);

    const auto withNullTunnel = ConnectionData::fromJson(
        QStringLiteral("{\"key\":\"k\",\"name\":\"n\",\"port\":1,\"useSSL\":false,\"createdDate\":5,\"sshTunnel\":null}"));
    // An explicit null means the same as leaving the key out: no tunnel.
    QCOMPARE(withNullTunnel, minimal);

    // A tunnel object with one key is still a tunnel. The rest is filled in with port 22 and
    // method "Password", while its key stays empty and is not generated.
    const auto sparseTunnel = ConnectionData::fromJson(QStringLiteral(
        "{\"key\":\"k\",\"name\":\"n\",\"port\":1,\"useSSL\":false,\"createdDate\":5,\"sshTunnel\":{\"sshHost\":\"h\"}}"));
    QVERIFY(sparseTunnel && sparseTunnel->sshTunnel);
    QCOMPARE(sparseTunnel->sshTunnel->sshHost, QStringLiteral("h"));
    QCOMPARE(sparseTunnel->sshTunnel->sshPort, 22);
    QCOMPARE(sparseTunnel->sshTunnel->authMethod, QStringLiteral("Password"));
    QCOMPARE(sparseTunnel->sshTunnel->key, QString());
}

void TestSavedRecords::readerRefusesWrongShapes_data()
{
    QTest::addColumn<QString>("text");
    // The five keys that were enough for the minimal record above, so a refusal below can only
    // come from what each row adds.
    const QString head = QStringLiteral("\"key\":\"k\",\"name\":\"n\",\"port\":1,\"useSSL\":true,\"createdDate\":5");
    // A port must be a whole number; 5432.5 may not be rounded or cut to 5432.
    QTest::newRow("fraction-port") << QStringLiteral("{\"key\":\"k\",\"name\":\"n\",\"port\":5432.5,\"useSSL\":true,\"createdDate\":5}");
    // 1e300 is valid JSON but far beyond a 64-bit integer, whose limit is about 9.2e18.
    QTest::newRow("huge-created-date") << QStringLiteral("{\"key\":\"k\",\"name\":\"n\",\"port\":1,\"useSSL\":true,\"createdDate\":1e300}");
    QTest::newRow("tunnel-array") << QStringLiteral("{%1,\"sshTunnel\":[]}").arg(head);
    QTest::newRow("tunnel-port-text") << QStringLiteral("{%1,\"sshTunnel\":{\"sshPort\":\"22\"}}").arg(head);
    // An optional key may be missing but not of the wrong type: 1 is neither taken as true nor
    // replaced by the default.
    QTest::newRow("save-password-number") << QStringLiteral("{%1,\"savePassword\":1}").arg(head);
    // White space after the closing brace is accepted, as the minimal record shows; other text is
    // not.
    QTest::newRow("trailing-garbage") << QStringLiteral("{%1} x").arg(head);
}

void TestSavedRecords::readerRefusesWrongShapes()
{
    QFETCH(QString, text);
    QVERIFY(!ConnectionData::fromJson(text));
}

void TestSavedRecords::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("clear");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("s3cret pass");
    QTest::newRow("latin") << QStringLiteral("pässwörd ÿ");
    QTest::newRow("cjk-emoji") << QStringLiteral("密码🔑");
    // A UTF-8 decoder may swallow a leading U+FEFF as a byte order mark. Here it is part of the
    // password and has to survive.
    QTest::newRow("leading-bom") << QStringLiteral("\uFEFFbom");
    // XOR turns the zero character into the key byte, and a byte equal to the key into zero, so
    // neither direction may treat a zero byte as the end of the text.
    QTest::newRow("key-byte-itself") << QString(QChar(QUARROW_XOR_KEY)) + QString(QChar(0));
}

void TestSavedRecords::scrambleRoundTrip()
{
    QFETCH(QString, clear);
    const QString scrambled = Utils::xorEncrypt(clear);
    // Empty stays empty in both senses: no password gives no text, and a real password never
    // scrambles to nothing.
    QCOMPARE(scrambled.isEmpty(), clear.isEmpty());
    if (!clear.isEmpty()) {
        QVERIFY(!scrambled.contains(clear));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$")).match(scrambled).hasMatch());
    }
    QCOMPARE(Utils::xorDecrypt(scrambled), clear);
}

void TestSavedRecords::unscrambleFallsBackToOneCharacterPerByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 0xC3 announces a two-byte character, but 0x28 cannot continue it. The expected result is the
    // three characters U+00C3, U+0028 and U+00FF.
    QTest::newRow("bad-continuation") << QByteArray("\xC3\x28\xFF", 3);
    // 0xE2 0x82 is the start of a three-byte character whose last byte is absent. All four bytes
    // must come back, including the two at the end.
    QTest::newRow("truncated-at-end") << QByteArray("ok\xE2\x82", 4);
    // A two-byte spelling of "/", which UTF-8 allows only as the single byte 0x2F.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF", 2);
    // These bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not permit.
    QTest::newRow("lone-surrogate") << QByteArray("\xED\xA0\x80", 3);
}

void TestSavedRecords::unscrambleFallsBackToOneCharacterPerByte()
{
    QFETCH(QByteArray, bytes);
    const QString clear = Utils::xorDecrypt(scrambledBytes(bytes));
    // Equal lengths rule out a decoder that drops bad bytes or merges several into one replacement
    // character.
    QCOMPARE(clear.size(), bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        QCOMPARE(clear.at(i).unicode(), static_cast<uchar>(bytes.at(i)));
}

void TestSavedRecords::unscrambleInvalidBase64()
{
    LogCapture log;
    // Blank and "!" lie outside the Base64 alphabet; in the next text a letter follows the
    // padding. Both must give an empty result and one log message each, not the decoding of
    // whatever characters are usable.
    QCOMPARE(Utils::xorDecrypt(QStringLiteral("not base64!")), QString());
    QCOMPARE(Utils::xorDecrypt(QStringLiteral("Ozg5=x")), QString());
    QCOMPARE(log.messages(QStringLiteral("Utils")).size(), 2);
}

void TestSavedRecords::demoConnection()
{
    const ConnectionData &demo = Constants::demoConnectionData();
    // Compares addresses: the accessor returns a reference to one lasting object, not a fresh
    // record per call.
    QCOMPARE(&demo, &Constants::demoConnectionData());
    QCOMPARE(demo.key, QStringLiteral("123456"));
    QCOMPARE(demo.name, QStringLiteral("Demo Connection"));
    QCOMPARE(demo.host, QStringLiteral(QUARROW_DEMO_HOST));
    QCOMPARE(demo.port, 5432);
    QCOMPARE(demo.database, QStringLiteral("postgres"));
    QCOMPARE(demo.username, QStringLiteral(QUARROW_DEMO_USER));
    // The demo record holds its password scrambled like any other, so it is compared after
    // xorDecrypt.
    QCOMPARE(Utils::xorDecrypt(demo.password), QStringLiteral(QUARROW_DEMO_PASSWORD));
    QVERIFY(demo.useSSL && demo.savePassword && !demo.sshTunnel);
    QCOMPARE(demo.createdDate, Q_INT64_C(1763593024988));
}

void TestSavedRecords::newKeysAndTimes()
{
    // Accepts only lower-case version 4 UUIDs without braces: the third group starts with 4 and
    // the fourth with 8, 9, a or b.
    const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString a = Utils::newKey();
    const QString b = Utils::newKey();
    QVERIFY2(uuid4.match(a).hasMatch(), qPrintable(a));
    QVERIFY(uuid4.match(b).hasMatch());
    QVERIFY(a != b);

    // Clock readings before and after the call enclose its result, so the check needs no
    // tolerance.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = Utils::nowMilliseconds();
    QVERIFY(now >= before && now <= QDateTime::currentMSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestSavedRecords)
#include "test_saved_records.moc"
