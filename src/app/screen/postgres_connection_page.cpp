#include "postgres_connection_page.h"

#include "screen/ssh_tunnel_page.h"
#include "styles.h"
#include "utils/async/detached.h"
#include "utils/connector_factory.h"
#include "utils/constants.h"
#include "utils/view/decorator.h"
#include "utils/view/functions_view.h"
#include "utils/postgres_connector.h"
#include "widgets/alert_dialog.h"
#include "widgets/decorated_box.h"
#include "widgets/form_field.h"
#include "widgets/icons.h"
#include "widgets/input_decoration.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/switch_button.h"
#include "widgets/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarrow {

namespace {

QString requireText(const QString &text, const QString &message) { return text.isEmpty() ? message : QString(); }

QString validateName(const QString &t) { return requireText(t, QObject::tr("Please enter a connection name")); }
QString validateHost(const QString &t) { return requireText(t, QObject::tr("Please enter a host")); }
QString validateDatabase(const QString &t) { return requireText(t, QObject::tr("Please enter a database name")); }
QString validateUsername(const QString &t) { return requireText(t, QObject::tr("Please enter a username")); }
QString validatePassword(const QString &t) { return requireText(t, QObject::tr("Please enter a password")); }

QPixmap spinnerPixmap(int angle, const QColor &color, qreal dpr)
{
    constexpr int size = 18;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(2, 2, size - 4, size - 4), -angle * 16, 270 * 16);
    return pm;
}

} // namespace

PostgresConnectionPage::PostgresConnectionPage(PreferenceStore &preferences, std::optional<ConnectionData> record,
                                               QWidget *parent)
    : EditorPage(record ? tr("Edit Connection") : tr("New Connection"), parent), m_preferences(preferences),
      m_record(std::move(record))
{
    setObjectName(QStringLiteral("PostgresConnectionPage"));
    if (m_record && m_record->key != QLatin1String(Constants::demoKey)) {
        m_delete = addTitleAction(QStringLiteral("deleteButton"), tr("Delete"), "delete_outline");
        QObject::connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(deleteConnection()); });
    }
    QVBoxLayout *form = buildForm();

    // Created in visual order, which is also the Tab order.
    form->addWidget(buildSectionHeader(tr("Basic Information")));
    m_name = addTextField(tr("Connection Name"), "label", validateName);
    form->addWidget(m_name);
    form->addWidget(buildSectionHeader(tr("Connection Details")));
    m_host = addTextField(tr("Host"), "dns", validateHost);
    form->addWidget(m_host);
    m_port = addTextField(tr("Port"), "numbers", validatePort);
    m_port->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    form->addWidget(m_port);
    m_database = addTextField(tr("Database Name"), "storage", validateDatabase);
    form->addWidget(m_database);
    form->addWidget(buildSectionHeader(tr("Authentication")));
    m_username = addTextField(tr("Username"), "person", validateUsername);
    form->addWidget(m_username);
    m_password = buildPasswordField();
    form->addWidget(m_password);
    form->addWidget(buildSSLSwitch());
    form->addWidget(buildAdvancedSection());
    form->addWidget(buildActionButtons());
    form->addStretch(1);

    m_port->setText(QStringLiteral("5432"));
    if (m_record)
        loadExistingConnection(*m_record);
    refresh();
    setInitialFocus(m_name->lineEdit());
}

PostgresConnectionPage::~PostgresConnectionPage() = default;

PageResult PostgresConnectionPage::deletedResult() { return QVariantMap{{QStringLiteral("deleted"), true}}; }

bool PostgresConnectionPage::isDeletedResult(const PageResult &result)
{
    return result && result->typeId() == QMetaType::QVariantMap && result->toMap().value(QStringLiteral("deleted")).toBool();
}

QString PostgresConnectionPage::validatePort(const QString &text)
{
    if (text.isEmpty())
        return tr("Please enter a port");
    // Surrounding blanks are accepted because the record is built from the trimmed text.
    if (!isPortNumber(text.trimmed()))
        return tr("Please enter a valid port (1-65535)");
    return {};
}

void PostgresConnectionPage::loadExistingConnection(const ConnectionData &record)
{
    m_name->setText(record.name);
    m_host->setText(record.host);
    m_port->setText(QString::number(record.port));
    m_database->setText(record.database);
    m_username->setText(record.username);
    m_password->setText(Utils::xorDecrypt(record.password));
    m_useSSL = record.useSSL;
    m_savePassword = record.savePassword;
    m_sshTunnel = record.sshTunnel;
    m_key = record.key;
}

QLabel *PostgresConnectionPage::buildSectionHeader(const QString &text)
{
    auto *label = new QLabel(text, this);
    Styles::title(this).withColor(Styles::accent).applyTo(label);
    return label;
}

FormField *PostgresConnectionPage::buildPasswordField()
{
    QLineEdit *edit = newLineEdit(tr("Password"));
    m_passwordToggle = new PasswordToggle(edit);
    return addField(Decorator::passwordField(edit, m_passwordToggle), validatePassword);
}

QWidget *PostgresConnectionPage::buildSSLSwitch()
{
    auto *box = new DecoratedBox(Decorator::switchBox(), this);
    box->setPadding(QMargins(12, 4, 12, 4));
    auto *row = new QHBoxLayout(box);
    row->setSpacing(12);
    row->addWidget(iconLabel("lock", palette().color(QPalette::WindowText), box));
    auto *label = new QLabel(tr("Use SSL/TLS"), box);
    row->addWidget(label, 1);
    m_sslSwitch = new SwitchButton(box);
    m_sslSwitch->setAccessibleName(tr("Use SSL/TLS"));
    label->setBuddy(m_sslSwitch);
    QObject::connect(m_sslSwitch, &SwitchButton::toggled, this, [this](bool on) {
        m_useSSL = on;
        refresh();
    });
    row->addWidget(m_sslSwitch);
    return box;
}

QWidget *PostgresConnectionPage::buildAdvancedSection()
{
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_advancedHeader = makeRowButton(tr("Advanced Settings"), section);
    m_advancedHeader->setObjectName(QStringLiteral("advancedHeader"));
    m_advancedHeader->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(m_advancedHeader);
    row->setContentsMargins(0, 0, 8, 0);
    auto *title = new QLabel(tr("Advanced Settings"), m_advancedHeader);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    Styles::title(this).withColor(Styles::accent).applyTo(title);
    row->addWidget(title, 1);
    m_advancedIcon = new QLabel(m_advancedHeader);
    m_advancedIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_advancedIcon);
    m_advancedHeader->setMinimumHeight(40);
    useWindowText(m_advancedHeader);
    QObject::connect(m_advancedHeader, &QPushButton::clicked, this, [this] {
        m_advancedOpen = !m_advancedOpen;
        refresh();
    });
    layout->addWidget(m_advancedHeader);
    layout->addWidget(buildInfoCard());
    return section;
}

QPushButton *PostgresConnectionPage::buildInfoCard()
{
    m_tunnelCard = makeRowButton(tr("SSH Tunelling"), this);
    m_tunnelCard->setObjectName(QStringLiteral("tunnelCard"));
    m_tunnelCard->setCursor(Qt::PointingHandCursor);
    m_tunnelCard->setMinimumHeight(64);
    auto *row = new QHBoxLayout(m_tunnelCard);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    const QColor text = palette().color(QPalette::WindowText);
    row->addWidget(iconLabel("vpn_lock", text, m_tunnelCard));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(tr("SSH Tunelling"), m_tunnelCard);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    m_tunnelSubtitle = new QLabel(m_tunnelCard);
    m_tunnelSubtitle->setObjectName(QStringLiteral("tunnelSubtitle"));
    m_tunnelSubtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_tunnelSubtitle);
    row->addLayout(texts, 1);
    row->addWidget(iconLabel("chevron_right", text, m_tunnelCard));
    useWindowText(m_tunnelCard);
    QObject::connect(m_tunnelCard, &QPushButton::clicked, this, [this] { startDetached(openTunnelEditor()); });
    return m_tunnelCard;
}

QWidget *PostgresConnectionPage::buildActionButtons()
{
    auto *box = new QWidget(this);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);
    m_testButton = new QPushButton(box);
    m_testButton->setObjectName(QStringLiteral("testButton"));
    m_testButton->setMinimumHeight(44);
    m_testButton->setIconSize(QSize(18, 18));
    m_testButton->setAutoDefault(false);
    QObject::connect(m_testButton, &QPushButton::clicked, this, [this] { startDetached(testConnection()); });
    layout->addWidget(m_testButton);
    m_saveButton = buildSaveButton(tr("Save Connection"), QStringLiteral("saveButton"), box);
    QObject::connect(m_saveButton, &QPushButton::clicked, this, [this] { startDetached([this] { saveConnection(); }); });
    layout->addWidget(m_saveButton);

    m_spinner = new QTimer(this);
    m_spinner->setInterval(40);
    QObject::connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        m_testButton->setIcon(spinnerPixmap(m_spinnerAngle, palette().color(QPalette::ButtonText), devicePixelRatioF()));
    });
    return box;
}

// Brings every control in line with the state (the counterpart of a rebuild).
void PostgresConnectionPage::refresh()
{
    m_sslSwitch->blockSignals(true);
    m_sslSwitch->setChecked(m_useSSL);
    m_sslSwitch->blockSignals(false);

    m_advancedIcon->setPixmap(Icons::pixmap(m_advancedOpen ? Icon("expand_less") : Icon("expand_more"),
                                            palette().color(QPalette::WindowText), 24, devicePixelRatioF()));
    m_advancedHeader->setAccessibleDescription(m_advancedOpen ? tr("expanded") : tr("collapsed"));
    m_tunnelCard->setVisible(m_advancedOpen);
    const QString subtitle = m_sshTunnel ? tr("Configured") : tr("Not Configured");
    m_tunnelSubtitle->setText(subtitle);
    m_tunnelCard->setAccessibleDescription(subtitle);

    const QString testText = m_testing ? tr("Testing...") : tr("Test Connection");
    m_testButton->setText(testText);
    m_testButton->setAccessibleName(testText);
    m_testButton->setEnabled(!m_testing);
    m_saveButton->setEnabled(!m_testing);
    if (m_testing) {
        m_testButton->setIcon(spinnerPixmap(m_spinnerAngle, palette().color(QPalette::ButtonText), devicePixelRatioF()));
        m_spinner->start();
    } else {
        m_spinner->stop();
        m_testButton->setIcon(Icons::icon("network_check", palette().color(QPalette::ButtonText), 18));
    }
}

ConnectionData PostgresConnectionPage::createConnectionData() const
{
    ConnectionData data;
    data.key = m_key ? *m_key : Utils::newKey();
    data.name = m_name->text().trimmed();
    data.host = m_host->text().trimmed();
    data.port = m_port->text().trimmed().toLongLong();
    data.database = m_database->text().trimmed();
    data.username = m_username->text().trimmed();
    data.password = Utils::xorEncrypt(m_savePassword ? m_password->text().trimmed() : QString());
    data.useSSL = m_useSSL;
    data.savePassword = m_savePassword;
    data.sshTunnel = m_sshTunnel;
    data.createdDate = m_record && m_record->createdDate != 0 ? m_record->createdDate : Utils::nowMilliseconds();
    return data;
}

QCoro::Task<void> PostgresConnectionPage::testConnection()
{
    if (m_testing || !validateFields())
        co_return;
    QPointer<PostgresConnectionPage> self(this);
    m_testing = true;
    refresh();

    ConnectionData record = createConnectionData();
    // The record for saving drops the password when it is not to be kept; a test is about the
    // values entered, so it uses the typed one.
    record.password = Utils::xorEncrypt(m_password->text().trimmed());
    const QString database = m_database->text();
    const QString host = m_host->text();
    const QString port = m_port->text();
    PreferenceStore *preferences = &m_preferences;

    bool connected = false;
    std::optional<ConnectorFailure> failure;
    // A changed host key that the user trusts, or a passphrase that the user gives, is tested
    // once more.
    for (bool retried = false;; retried = true) {
        std::shared_ptr<PostgresConnector> connector = ConnectorFactory::create(record, *preferences);
        if (connector) {
            co_await connector->connect();
            connected = connector->isConnected();
            failure = connected ? std::nullopt : connector->lastConnectFailure();
            co_await connector->disconnect();
        }
        if (!self || retried || connected || !failure || (!failure->hostKeyChange && !failure->passphraseNeededFor))
            break;
        // An encrypted key without a saved passphrase: asked for, then tested once more.
        if (failure->passphraseNeededFor) {
            const bool given = co_await Utils::askKeyPassphrase(this, *failure->passphraseNeededFor);
            if (!self || !given)
                break;
            continue;
        }
        const bool trusted = co_await Utils::confirmTrustHostKey(this, *preferences, *failure->hostKeyChange);
        if (!self || !trusted)
            break;
    }
    if (!self)
        co_return;
    Q_EMIT testFinished(connected);
    m_testing = false;
    refresh();
    // Named before it is awaited: README.md, "Coroutine notes".
    auto reporting = showTestResultDialog(connected, database, host, port, failure ? failure->cause : QString());
    co_await std::move(reporting);
}

QCoro::Task<void> PostgresConnectionPage::showTestResultDialog(bool success, QString database, QString host,
                                                               QString port, QString cause)
{
    const QString message = success ? tr("Connection test successful!\nConnected to %1 on %2:%3").arg(database, host, port)
                                    : tr("Failed to connect to the database.\nPlease check your connection details.");
    QPointer<AlertDialog> dialog = new AlertDialog(success ? tr("Success") : tr("Failed"), message,
                                                   {{tr("OK"), AlertDialog::Role::Default}}, window());
    dialog->setObjectName(QStringLiteral("testResultDialog"));
    dialog->setOutsideClick(AlertDialog::OutsideClick::Dismisses);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!success)
        dialog->setDetail(cause);
    if (success)
        dialog->setTitleIcon("check_circle", Styles::success);
    else
        dialog->setTitleIcon("error", Styles::warning);
    co_await dialog->ask();
}

void PostgresConnectionPage::saveConnection()
{
    if (m_testing || !validateFields())
        return;
    const ConnectionData record = createConnectionData();
    if (record.key == QLatin1String(Constants::demoKey)) {
        MessageBar::show(this, tr("Demo Connection Data cannot be saved"));
        return;
    }
    // The Connections screen stores the record and reports how that went.
    if (Navigator *navigator = Navigator::of(this))
        navigator->popPage(this, QVariant::fromValue(record));
}

QCoro::Task<void> PostgresConnectionPage::openTunnelEditor()
{
    if (!validateFields())
        co_return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    QPointer<PostgresConnectionPage> self(this);
    const PageResult result = co_await navigator->push(new SSHTunnelPage(m_sshTunnel));
    if (!self || !result || !result->canConvert<SSHTunnelData>())
        co_return;
    m_sshTunnel = result->value<SSHTunnelData>();
    refresh();
}

QCoro::Task<void> PostgresConnectionPage::deleteConnection()
{
    if (!m_key)
        co_return;
    QPointer<PostgresConnectionPage> self(this);
    const bool deleted = co_await Utils::confirmDelete(this, m_preferences, *m_key);
    if (!deleted || !self)
        co_return;
    if (Navigator *navigator = Navigator::of(this))
        navigator->popPage(this, deletedResult());
}

} // namespace quarrow
