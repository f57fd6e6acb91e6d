// Key authentication of SSHPostgresConnector against the fixture's key-only OpenSSH sshd
// (PasswordAuthentication no) and a real ssh-agent: key files made by ssh-keygen here, their
// failures, the agent, and OpenSSH's known_hosts files.

#include "log_capture.h"
#include "pg_fixture.h"
#include "test_support.h"
#include "utils/store/preference_store.h"
#include "utils/store/settings_preference_backend.h"
#include "utils/ssh_postgres_connector.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quarrow;
using testsupport::env;
using testsupport::runTask;
using testsupport::runVoidTask;

namespace {

// Category that log.messages() is asked for; the tests look up the connector's own lines by it.
const QString kCategory = QStringLiteral("SSHPostgresConnector");
// Blanks and a non-ASCII letter make this cover how the passphrase is passed and encoded. It is
// one argument to ssh-keygen, with no shell in between, so it needs no quoting. The tests also
// search the captured log for it and fail if it turns up.
const QString kPassphrase = QStringLiteral("correct horse ü battery");
// Used once, in initTestCase(), to encrypt agent_only on disk. No test gives it to the connector,
// so a login with that key must have come through the agent.
const QString kAgentPassphrase = QStringLiteral("only-the-agent-knows");

// Runs a program to its end; its standard output, or fails the test.
QString run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess p;
    // An empty environment means the child inherits this process's variables, including the HOME
    // that initTestCase() sets.
    if (!environment.isEmpty())
        p.setProcessEnvironment(environment);
    p.start(program, arguments);
    p.waitForFinished(60000);
    // A crash, or an exit code other than 0, gives a warning and an empty string. Callers notice
    // it by checking what they parse from the output or what the program should have changed.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(' ') << "failed:" << p.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Picks one value out of the fixture script's shell output: for the name SSH_AUTH_SOCK the line
// "export SSH_AUTH_SOCK=/tmp/a" gives "/tmp/a". The first match wins, and a name that is not there
// gives an empty string.
QString exported(const QString &output, const QString &name)
{
    for (const QString &line : output.split('\n')) {
        // The "=" belongs to the prefix, so a name does not match a longer one that merely begins
        // with it.
        const QString prefix = QStringLiteral("export %1=").arg(name);
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

// Makes a key pair, file and file.pub, without a terminal. An empty passphrase leaves the private
// key unencrypted; extra carries options such as the key size or the PEM format.
bool keygen(const QString &file, const QString &type, const QString &passphrase, const QStringList &extra = {})
{
    // ssh-keygen asks before it overwrites a key, and nobody would answer here, so both halves go
    // first.
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".pub"));
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), QStringList{QStringLiteral("-q"), QStringLiteral("-t"), type,
                                                      QStringLiteral("-N"), passphrase, QStringLiteral("-f"), file}
                                              + extra);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// A file that cannot be opened reads as empty, the same as an empty file; callers that care check
// for emptiness.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. The default permissions are owner-only, which suits private keys; a
// short write or a failed permission change gives false.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return f.setPermissions(permissions);
}

// Finds the first line that reports a connection error. Without one it returns all lines joined,
// so that a failed check prints the whole log.
QString connectionError(const QStringList &lines)
{
    for (const QString &line : lines)
        if (line.startsWith(QStringLiteral("Connection error: ")))
            return line;
    return lines.join('\n');
}

} // namespace

// Runs the connector against one sshd instance and one ssh-agent that live for the whole class.
// initTestCase() points HOME at a temporary folder, starts both, makes the keys and authorizes all
// but "stranger"; init() then gives each test and data row fresh preferences, no agent and no
// known_hosts. A test turns on what it needs, builds a connector with make(), and judges it by its
// result, its last failure and the captured log. The keys and the authorized list are shared, so a
// test that changes them must put them back.
class TestSshKeys : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_keys;       // a folder with blanks and a non-ASCII letter in its name
    QString m_keysShown;  // the same as the user would name it, "~/…"
    QString m_agentSocket;
    QString m_hostKeyLine; // the sshd's public host key, as host_key.pub holds it
    // Stays 0 until the script has published a port; initTestCase() takes 0 as a failed start.
    quint16 m_port = 0;
    QString m_authorizedKeys;
    QString m_sshdLog;
    // The store is built on this backend. Declared first, the backend is destroyed last, after the
    // store that refers to it.
    std::unique_ptr<SettingsPreferenceBackend> m_backend;
    std::unique_ptr<PreferenceStore> m_prefs;

    // shown() gives the "~" spelling a user would choose, which goes to the connector and comes
    // back in its messages; file() gives the real path, for QFile and the ssh tools, which do not
    // expand "~".
    QString shown(const QString &name) const { return m_keysShown + QLatin1Char('/') + name; }
    QString file(const QString &name) const { return m_keys + QLatin1Char('/') + name; }

    // Builds an unconnected connector from the fixture's addresses, this class's sshd port and the
    // preferences of the current init(). limit bounds the SSH handshake; tests that expect a
    // failure shorten it.
    std::shared_ptr<SSHPostgresConnector> make(const QString &keyPath, const QString &passphrase,
                                               std::chrono::milliseconds limit = std::chrono::seconds(15),
                                               const QString &method = QStringLiteral("Key"))
    {
        PgEndpoint database{.host = env("QUARROW_TEST_PG_CERT_HOST"),
                            .port = env("QUARROW_TEST_PG_PORT").toLongLong(),
                            .database = env("QUARROW_TEST_PG_DATABASE"),
                            .username = env("QUARROW_TEST_PG_USER"),
                            .password = env("QUARROW_TEST_PG_PASSWORD"),
                            .useSSL = true};
        // The password is filled in even for key logins. It cannot let a test pass by accident,
        // because this sshd takes no passwords.
        SshEndpoint ssh{.sshHost = env("QUARROW_TEST_SSH_HOST"),
                        .sshPort = m_port,
                        .sshUsername = env("QUARROW_TEST_SSH_USER"),
                        .sshPassword = env("QUARROW_TEST_SSH_PASSWORD"),
                        .authMethod = method,
                        .privateKeyPath = keyPath,
                        .keyPassphrase = passphrase};
        return std::make_shared<SSHPostgresConnector>(std::move(database), std::move(ssh), *m_prefs,
                                                      ConnectorTimeLimits{.sshHandshake = limit});
    }

    // Writes the complete list of accepted keys, not an addition: a name left out is refused from
    // then on. sshd reads the file at each login, so no restart is needed.
    void authorize(const QStringList &names)
    {
        QByteArray lines;
        for (const QString &name : names)
            lines += readAll(file(name + QStringLiteral(".pub")));
        // A failed QVERIFY returns from this helper only; the test is marked as failed, but its
        // remaining lines still run.
        QVERIFY(writeFile(m_authorizedKeys, lines, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
    }

    QStringList agentKeys()
    {
        // The socket is set for the child alone. The test process's own SSH_AUTH_SOCK, which
        // decides whether the connector sees an agent, stays untouched.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("SSH_AUTH_SOCK"), m_agentSocket);
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(QStringLiteral("ssh-add"), {QStringLiteral("-l")});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips every test of the class. cleanupTestCase() still runs and makes the
        // same check, since nothing was started.
        if (!env("QUARROW_TEST_SSH_SKIP").isEmpty())
            QSKIP(qPrintable(env("QUARROW_TEST_SSH_SKIP")));
        QVERIFY2(!env("QUARROW_TEST_SSH_PORT").isEmpty(), "sshd fixture did not publish its address");
        qputenv("SSL_CERT_FILE", env("QUARROW_TEST_PG_CA_FILE").toLocal8Bit());
        QVERIFY(m_home.isValid());
        // The user's ~/.ssh is this test's own: the known_hosts lookup and "~" read HOME.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // Confirms that Qt follows the new HOME before anything is written under "~"; otherwise
        // the test could touch the real user's ~/.ssh.
        QCOMPARE(QDir::homePath(), m_home.path());
        m_keysShown = QStringLiteral("~/.ssh/keys with blanks ü");
        // Needs HOME to be set already. The connector's own expansion is used, so the files are
        // made exactly where it will look for them.
        m_keys = SSHPostgresConnector::expandedKeyPath(m_keysShown);
        // This also creates ~/.ssh, where knownHosts() later writes its file.
        QVERIFY(QDir().mkpath(m_keys));

        const QString script = env("QUARROW_TEST_SSH_SCRIPT");
        const QString state = env("QUARROW_TEST_SSH_STATE");
        const QString instance = run(QStringLiteral("bash"), {script, QStringLiteral("instance-start"), state,
                                                              QStringLiteral("keys"), QStringLiteral("keys-only")});
        // A missing or unreadable port converts to 0, which the check below catches together with
        // an empty path or host key.
        m_port = quint16(exported(instance, QStringLiteral("QUARROW_TEST_SSH_PORT")).toUInt());
        m_authorizedKeys = exported(instance, QStringLiteral("QUARROW_TEST_SSH_AUTHORIZED_KEYS"));
        m_sshdLog = exported(instance, QStringLiteral("QUARROW_TEST_SSH_LOG"));
        m_hostKeyLine = QString::fromUtf8(readAll(exported(instance, QStringLiteral("QUARROW_TEST_SSH_HOST_KEY_PUB")))).trimmed();
        QVERIFY(m_port && !m_authorizedKeys.isEmpty() && !m_hostKeyLine.isEmpty());
        m_agentSocket = exported(run(QStringLiteral("bash"), {script, QStringLiteral("agent-start"), state}),
                                 QStringLiteral("SSH_AUTH_SOCK"));
        QVERIFY(QFile::exists(m_agentSocket));

        QVERIFY(keygen(file("id_ed25519"), "ed25519", kPassphrase));
        QVERIFY(keygen(file("id_ecdsa"), "ecdsa", QString(), {"-b", "384"}));
        QVERIFY(keygen(file("id_rsa_pem"), "rsa", QString(), {"-b", "2048", "-m", "PEM"}));
        QVERIFY(keygen(file("id_rsa"), "rsa", kPassphrase, {"-b", "2048"}));
        QVERIFY(keygen(file("stranger"), "ed25519", QString()));
        // Given to the agent unencrypted, then encrypted on disk with a passphrase no one is told.
        QVERIFY(keygen(file("agent_only"), "ed25519", QString()));
        // The order matters: ssh-add must read the key while it is unencrypted, because it would
        // otherwise ask for a passphrase. Encrypting the file afterwards changes neither the
        // agent's copy nor the .pub half that authorize() reads.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("SSH_AUTH_SOCK"), m_agentSocket);
        run(QStringLiteral("ssh-add"), {QStringLiteral("-q"), file("agent_only")}, e);
        QCOMPARE(agentKeys().size(), 1);
        run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-N"),
                                           kAgentPassphrase, QStringLiteral("-f"), file("agent_only")});
        // "stranger" is left out on purpose: it is the valid key that the server refuses, and its
        // public half serves as the wrong host key in knownHosts().
        authorize({"id_ed25519", "id_ecdsa", "id_rsa_pem", "id_rsa", "agent_only"});
    }

    void init()
    {
        // The old store goes before the backend it was built on is replaced; the other way round
        // it would refer to a destroyed object for a moment.
        m_prefs.reset();
        m_backend = std::make_unique<SettingsPreferenceBackend>(testsupport::temporaryIniPath());
        m_prefs = std::make_unique<PreferenceStore>(*m_backend, QStringLiteral("quarrowv1_"));
        // No agent unless a test names one.
        qunsetenv("SSH_AUTH_SOCK");
        // A list left by an earlier knownHosts() row would decide whether the next test's server
        // is trusted.
        QFile::remove(m_home.filePath(QStringLiteral(".ssh/known_hosts")));
    }

    void connectsWithKeyFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("passphrase");
        QTest::newRow("ed25519-openssh-encrypted") << "id_ed25519" << kPassphrase;
        QTest::newRow("ecdsa-384-unencrypted") << "id_ecdsa" << "";
        QTest::newRow("rsa-pem-unencrypted") << "id_rsa_pem" << "";
        QTest::newRow("rsa-openssh-encrypted") << "id_rsa" << kPassphrase;
    }

    void connectsWithKeyFile()
    {
        QFETCH(QString, key);
        QFETCH(QString, passphrase);
        LogCapture log;
        // The sshd log grows over the whole run. Only what follows this offset is read below, so
        // that a login of an earlier row cannot count for this one.
        const qint64 logStart = QFileInfo(m_sshdLog).size();
        auto connector = make(shown(key), passphrase);
        // There is no connect() before this: fetchTables() has to open the tunnel and the database
        // connection itself.
        const auto tables = runTask(connector->fetchTables());
        QVERIFY2(tables && tables->contains(QStringLiteral("public.users")), qPrintable(log.messages(kCategory).join('\n')));
        QVERIFY(runVoidTask(connector->disconnect()));
        const QStringList lines = log.messages(kCategory);
        QVERIFY(lines.contains(QStringLiteral("SSH authenticated")));
        // Goes over the captured lines of all categories, not just the connector's, since a
        // passphrase must not leak through another one either.
        for (const LogCapture::Line &line : log.lines())
            QVERIFY2(!line.message.contains(kPassphrase), qPrintable(line.message));
        QFile sshdLog(m_sshdLog);
        QVERIFY(sshdLog.open(QIODevice::ReadOnly) && sshdLog.seek(logStart));
        const QByteArray sshd = sshdLog.readAll();
        // The instance accepts no ssh-rsa (SHA-1) signature: an RSA key got in with rsa-sha2-256/512.
        QVERIFY2(sshd.contains("Accepted publickey"), sshd.constData());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("key");        // key file as chosen; "" for none
        QTest::addColumn<QByteArray>("content"); // written to the file first, unless empty
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("agent");      // "", "missing", "silent" or "empty"
        QTest::addColumn<QString>("cause");      // the start of what the screens show
        QTest::addColumn<bool>("passphraseAsked");

        // Data functions run after initTestCase(), so the key is already there to be cut in half
        // for the "truncated" row.
        const QByteArray ed25519 = readAll(file("id_ed25519"));
        QTest::newRow("file-missing") << shown("id_x") << QByteArray() << "" << "" << "SSH key file not found: " + shown("id_x") << false;
        QTest::newRow("wrong-passphrase") << shown("id_ed25519") << QByteArray() << "not it" << "" << "SSH key passphrase is wrong" << false;
        // The one row where the user can help by typing a passphrase, so the failure must name the
        // key file it is for. A wrong passphrase is reported as wrong and does not set that field.
        QTest::newRow("no-passphrase") << shown("id_ed25519") << QByteArray() << "" << "" << "SSH key passphrase is needed: " + shown("id_ed25519") << true;
        // The length 21 is 17 letters and blanks, 3 raw bytes and the closing NUL, so the file
        // holds control bytes, a non-UTF-8 byte and a zero.
        QTest::newRow("garbage") << shown("garbage") << QByteArray("this is not a key\x01\x02\xff", 21) << "" << "" << "SSH key format not understood: " + shown("garbage") << false;
        // Only the start of the message is fixed here, as half a key may fail at different points
        // of the parsing.
        QTest::newRow("truncated") << shown("truncated") << ed25519.left(ed25519.size() / 2) << kPassphrase << "" << "SSH key " << false;
        QTest::newRow("public-half") << shown("id_ecdsa.pub") << QByteArray() << "" << "" << "SSH key format not understood: " + shown("id_ecdsa.pub") << false;
        QTest::newRow("not-authorized") << shown("stranger") << QByteArray() << "" << "" << "SSH login refused: the server did not accept the key" << false;
        QTest::newRow("agent-missing-no-file") << "" << QByteArray() << "" << "missing" << "SSH agent unusable: the SSH agent is unreachable: " << false;
        // The 1500 ms in the text is the limit that failures() passes to make(); change both
        // together.
        QTest::newRow("agent-silent-no-file") << "" << QByteArray() << "" << "silent" << "SSH agent unusable: the SSH agent did not answer within 1500 ms" << false;
        QTest::newRow("no-agent-no-file") << "" << QByteArray() << "" << "" << "SSH agent unusable: no SSH agent runs" << false;
    }

    void failures()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, content);
        QFETCH(QString, passphrase);
        QFETCH(QString, agent);
        QFETCH(QString, cause);
        QFETCH(bool, passphraseAsked);
        if (!content.isEmpty())
            QVERIFY(writeFile(SSHPostgresConnector::expandedKeyPath(key), content));
        // Stays unused unless the row asks for a silent agent. The accepted sockets are children
        // of this server, so held owns nothing and the connections last until the test returns.
        QLocalServer silent;
        QList<QLocalSocket *> held;
        if (agent == QLatin1String("missing")) {
            // The variable is set, but no socket exists at that path: an unreachable agent, unlike
            // the unset variable that init() leaves for the "no agent runs" row.
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_home.filePath(QStringLiteral("no-agent.sock"))));
        } else if (agent == QLatin1String("silent")) {
            // Accepts and never answers.
            QVERIFY(silent.listen(m_home.filePath(QStringLiteral("silent.sock"))));
            QObject::connect(&silent, &QLocalServer::newConnection, &silent, [&] {
                while (QLocalSocket *s = silent.nextPendingConnection())
                    held << s;
            });
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(silent.fullServerName()));
        }
        LogCapture log;
        auto connector = make(key, passphrase, std::chrono::milliseconds(1500));
        QElapsedTimer clock;
        clock.start();
        // A task without a value and one that yields a null pointer both count as not connected.
        QVERIFY(!runTask(connector->connect()).value_or(nullptr));
        // Far above the 1500 ms limit, so a slow machine passes while a connect that ignores the
        // limit does not.
        QVERIFY2(clock.elapsed() < 10000, "the connect outlived the SSH limit by far");
        const std::optional<ConnectorFailure> failure = connector->lastConnectFailure();
        QVERIFY(failure);
        QVERIFY2(failure->cause.startsWith(cause), qPrintable(failure->cause));
        QCOMPARE(failure->passphraseNeededFor.has_value(), passphraseAsked);
        // The path comes back as it was chosen, with "~", not expanded.
        if (passphraseAsked)
            QCOMPARE(*failure->passphraseNeededFor, key);
        const QStringList lines = log.messages(kCategory);
        QVERIFY2(!connectionError(lines).isEmpty(), qPrintable(lines.join('\n')));
        // A failed connect must also clean up after itself, and that is the last thing it logs.
        QCOMPARE(lines.last(), QStringLiteral("Disconnected"));
        for (const LogCapture::Line &line : log.lines())
            QVERIFY2(!line.message.contains(kPassphrase), qPrintable(line.message));
    }

    void refusesAFileTooLargeToBeAKey()
    {
        // 100 MB of nothing, made sparse: the connector must refuse it by its size.
        const QString path = file("huge");
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Resizing sets the length without writing data. 100 * 1024 * 1024 is 104857600, the byte
        // count that the log line must name below.
        QVERIFY(huge.resize(100 * 1024 * 1024));
        huge.close();
        LogCapture log;
        auto connector = make(shown("huge"), QString(), std::chrono::milliseconds(5000));
        QVERIFY(!runTask(connector->connect()).value_or(nullptr));
        QVERIFY(connector->lastConnectFailure()->cause.startsWith("SSH key format not understood: " + shown("huge")));
        QVERIFY2(connectionError(log.messages(kCategory)).contains("104857600 bytes"), qPrintable(connectionError(log.messages(kCategory))));
        QFile::remove(path);
    }

    void warnsOfAKeyOthersCanRead()
    {
        const QString path = file("id_ecdsa_open");
        // QFile::copy() does not overwrite, so a copy from an earlier run of this test has to go
        // first.
        QFile::remove(path);
        QVERIFY(QFile::copy(file("id_ecdsa"), path));
        LogCapture log;
        // The private file comes first and the readable one second. Comparing warned with open
        // covers both sides: no warning for owner-only permissions, one as soon as group and
        // others may read.
        for (const bool open : {false, true}) {
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner
                                                    | (open ? QFile::ReadOther | QFile::ReadGroup : QFile::Permissions())));
            // Without this, lines of the first pass would still be there when the second is
            // judged.
            log.clear();
            auto connector = make(shown("id_ecdsa_open"), QString());
            // Not refused, but said.
            QVERIFY(runTask(connector->connect()).value_or(nullptr));
            QVERIFY(runVoidTask(connector->disconnect()));
            bool warned = false;
            for (const QString &line : log.messages(kCategory))
                warned = warned || line.contains(QLatin1String("is readable by other users"));
            QCOMPARE(warned, open);
        }
    }

    void agentServesAKeyOnlyItCanUse()
    {
        // The file is encrypted with a passphrase nobody gives; the agent holds the key.
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_agentSocket));
        LogCapture log;
        // The empty passphrase rules out the file itself, so a working login shows that the
        // agent's copy of the key was used.
        auto connector = make(shown("agent_only"), QString());
        const auto tables = runTask(connector->fetchTables());
        QVERIFY2(tables && !tables->isEmpty(), qPrintable(log.messages(kCategory).join('\n')));
        QVERIFY(runVoidTask(connector->disconnect()));
        // With no key file chosen at all, the agent alone does.
        auto agentOnly = make(QString(), QString());
        QVERIFY(runTask(agentOnly->connect()).value_or(nullptr));
        QVERIFY(runVoidTask(agentOnly->disconnect()));
    }

    void keyFileAfterAnAgentWithoutTheKey()
    {
        // The agent's one key is not authorized here; the key file then is.
        authorize({"id_ecdsa"});
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_agentSocket));
        LogCapture log;
        auto connector = make(shown("id_ecdsa"), QString());
        // The result is kept rather than checked at once, so that the full list of authorized keys
        // is restored before a failed login ends the test; later tests need the other keys.
        const bool connected = runTask(connector->connect()).value_or(nullptr) != nullptr;
        QVERIFY(runVoidTask(connector->disconnect()));
        authorize({"id_ed25519", "id_ecdsa", "id_rsa_pem", "id_rsa", "agent_only"});
        QVERIFY2(connected, qPrintable(log.messages(kCategory).join('\n')));
        QVERIFY(log.messages(kCategory).contains(
            QStringLiteral("SSH agent not used: the SSH agent holds no key that the server accepts; trying the key file")));
    }

    void knownHosts_data()
    {
        QTest::addColumn<QString>("lines"); // "right", "wrong", "hashed-right", "hashed-wrong", "garbage", "none"
        QTest::addColumn<bool>("recordWrong"); // Quarrow's own table holds another key for the server
        QTest::addColumn<bool>("connects");
        // Here the connector's own record holds a wrong key, yet the login must work: a match in
        // known_hosts outranks that record.
        QTest::newRow("listed-right-trusted-over-own-record") << "right" << true << true;
        QTest::newRow("listed-wrong-refused-without-own-record") << "wrong" << false << false;
        QTest::newRow("hashed-right") << "hashed-right" << true << true;
        QTest::newRow("hashed-wrong") << "hashed-wrong" << false << false;
        // The valid line comes last, so unreadable lines before it must be skipped without ending
        // the search.
        QTest::newRow("malformed-lines-then-right") << "garbage,right" << true << true;
        // "none" matches no kind below and leaves known_hosts empty; the wrong key in the own
        // record then makes the connector refuse.
        QTest::newRow("not-listed-own-record-decides") << "none" << true << false;
        // With the list passed over and no own record, the server is simply unknown, and a first
        // connection to it is accepted.
        QTest::newRow("huge-file-passed-over") << "huge" << false << true;
    }

    void knownHosts()
    {
        QFETCH(QString, lines);
        QFETCH(bool, recordWrong);
        QFETCH(bool, connects);
        const QString host = QStringLiteral("[%1]:%2").arg(env("QUARROW_TEST_SSH_HOST")).arg(m_port);
        const QString knownHosts = m_home.filePath(QStringLiteral(".ssh/known_hosts"));
        // Keeps the type and the base64 part and drops the trailing comment: "ssh-ed25519 AAAA me"
        // becomes "ssh-ed25519 AAAA".
        const QString otherKey = QString::fromUtf8(readAll(file("stranger.pub"))).section(' ', 0, 1);
        const QString serverKey = m_hostKeyLine.section(' ', 0, 1);
        QByteArray text;
        bool hash = false;
        // Kinds add up in the order given, so "garbage,right" writes the broken lines first and
        // the valid one after them.
        for (const QString &kind : lines.split(',')) {
            if (kind == QLatin1String("right") || kind == QLatin1String("hashed-right"))
                text += (host + ' ' + serverKey + '\n').toUtf8();
            if (kind == QLatin1String("wrong") || kind == QLatin1String("hashed-wrong"))
                text += (host + ' ' + otherKey + '\n').toUtf8();
            if (kind == QLatin1String("garbage"))
                text += QByteArray("|1|notbase64|x ssh-ed25519\n") + host.toUtf8() + " ssh-ed25519 AAAA%%%\n\x01\x02\n"
                        + QByteArray(100000, 'a') + "\n";
            if (kind == QLatin1String("huge"))
                text += QByteArray(9 * 1024 * 1024, '#');
            hash = hash || kind.startsWith(QLatin1String("hashed"));
        }
        QVERIFY(writeFile(knownHosts, text));
        if (hash) {
            // Rewrites the file in place with hashed host names, which begin with "|1|".
            // ssh-keygen hashes the whole file, so one flag for all kinds is enough.
            run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-H"), QStringLiteral("-f"), knownHosts});
            QVERIFY(readAll(knownHosts).startsWith("|1|"));
        }
        if (recordWrong) {
            // Plants a key the server does not have, through the same call that records a trusted
            // one. The store is new for each row, so the record does not outlast it.
            QVERIFY(runTask(SSHPostgresConnector::trustHostKey(*m_prefs, env("QUARROW_TEST_SSH_HOST"), m_port,
                                                               SshHostKey{QStringLiteral("ssh-ed25519"),
                                                                          QStringLiteral("SHA256:notTheServersKey")}))
                        .value_or(false));
        }
        // Read after the hashing step, which itself rewrites the file; from here on only the
        // connector could change it.
        const QByteArray before = readAll(knownHosts);
        LogCapture log;
        auto connector = make(shown("id_ecdsa"), QString());
        const bool connected = runTask(connector->connect()).value_or(nullptr) != nullptr;
        // Disconnecting has to succeed even where the connect was refused, and the last failure
        // must still be readable afterwards.
        QVERIFY(runVoidTask(connector->disconnect()));
        QVERIFY2(connected == connects, qPrintable(log.messages(kCategory).join('\n')));
        if (!connects) {
            const auto failure = connector->lastConnectFailure();
            QVERIFY(failure && failure->hostKeyChange);
            QCOMPARE(failure->kind, ConnectorFailure::Kind::HostKeyChanged);
            // The expected fingerprint is worked out by ssh-keygen from the server's key file,
            // independently of the connector; awk takes the second field, the "SHA256:…" part.
            QCOMPARE(failure->hostKeyChange->presented.fingerprint,
                     run(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("ssh-keygen -l -E sha256 -f %1 | awk '{print $2}'")
                                                                         .arg(env("QUARROW_TEST_SSH_STATE") + "/sshd/keys/host_key.pub")})
                         .trimmed());
            if (!recordWrong) // the dialog shows the key that known_hosts lists
                QVERIFY(failure->hostKeyChange->recorded.fingerprint.startsWith(QLatin1String("SHA256:")));
        }
        if (lines == QLatin1String("huge")) {
            // Connecting alone would not show that the file was noticed; the log must also say
            // that it was left out.
            bool noted = false;
            for (const QString &line : log.messages(kCategory))
                noted = noted || line.contains(QLatin1String("passed over"));
            QVERIFY(noted);
        }
        // Quarrow never writes the user's known_hosts.
        QCOMPARE(readAll(knownHosts), before);
    }

    void cleanupTestCase()
    {
        // Same condition as in initTestCase(): when the tests were skipped, there is no instance
        // or agent to stop.
        if (!env("QUARROW_TEST_SSH_SKIP").isEmpty())
            return;
        // "keys" is the name the instance was started under; the script finds it by that name and
        // the state folder.
        QProcess::execute(QStringLiteral("bash"), {env("QUARROW_TEST_SSH_SCRIPT"), QStringLiteral("instance-stop"),
                                                   env("QUARROW_TEST_SSH_STATE"), QStringLiteral("keys")});
        QProcess::execute(QStringLiteral("bash"), {env("QUARROW_TEST_SSH_SCRIPT"), QStringLiteral("agent-stop"),
                                                   env("QUARROW_TEST_SSH_STATE")});
    }
};

// The tests need an event loop but no window system, so they also run without a display. The moc
// include below is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSshKeys)
#include "test_ssh_keys.moc"
