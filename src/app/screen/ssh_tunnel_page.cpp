#include "ssh_tunnel_page.h"

#include "utils/async/detached.h"
#include "utils/async/one_shot.h"
#include "styles.h"
#include "utils/view/decorator.h"
#include "utils/functions.h"
#include "widgets/alert_dialog.h"
#include "widgets/bottom_sheet.h"
#include "widgets/decorated_box.h"
#include "widgets/form_field.h"
#include "widgets/icons.h"
#include "widgets/input_decoration.h"
#include "widgets/message_bar.h"
#include "widgets/navigator.h"
#include "widgets/title_bar.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarrow {

namespace {

const QString kPasswordMethod = QStringLiteral("Password");
const QString kKeyMethod = QStringLiteral("Key");

// The private keys that ssh-keygen leaves in ~/.ssh, by file name: id_rsa and id_ed25519
// first, as OpenSSH tries them, then any other id_* key; public halves and other files not.
QStringList privateKeysInSshFolder()
{
    const QDir folder(QDir::homePath() + QStringLiteral("/.ssh"));
    QStringList names = folder.entryList({QStringLiteral("id_*")}, QDir::Files | QDir::Hidden | QDir::Readable, QDir::Name);
    names.removeIf([](const QString &name) {
        return name.endsWith(QLatin1String(".pub")) || name.endsWith(QLatin1String("-cert.pub"));
    });
    QStringList ordered;
    for (const QString &first : {QStringLiteral("id_rsa"), QStringLiteral("id_ed25519")}) {
        if (names.removeAll(first))
            ordered << first;
    }
    return ordered + names;
}

QPixmap circledIcon(Icon icon, const QColor &color, qreal dpr)
{
    constexpr int size = 56;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color;
    fill.setAlpha(0x33);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setFont(Icons::font(28));
    p.setPen(color);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, icon.glyph());
    return pm;
}

// One line, cut with an ellipsis at whatever width the layout gives it.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(text);
        setAccessibleName(text);
        elide();
    }
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(1, width()))); }
    QString m_full;
};

} // namespace

SSHTunnelPage::SSHTunnelPage(std::optional<SSHTunnelData> tunnel, QWidget *parent)
    : EditorPage(tr("SSH Tunnel Configuration"), parent)
{
    setObjectName(QStringLiteral("SSHTunnelPage"));
    m_help = addTitleAction(QStringLiteral("helpButton"), tr("Help"), "help_outline");
    QObject::connect(m_help, &QToolButton::clicked, this, [this] { startDetached(showHelp()); });
    QVBoxLayout *form = buildForm();

    // Created in visual order, which is also the Tab order.
    form->addWidget(buildConnectionDiagram());
    form->addWidget(buildSectionHeader());
    form->addWidget(buildInfoBanner());

    m_host = addTextField(tr("SSH Host"), "dns", &SSHTunnelPage::validateHost);
    form->addWidget(m_host);
    auto *portRow = new QHBoxLayout;
    portRow->setSpacing(12);
    m_port = addTextField(tr("SSH Port"), "numbers", &SSHTunnelPage::validatePort);
    m_port->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_username = addTextField(tr("SSH Username"), "person", &SSHTunnelPage::validateUsername);
    portRow->addWidget(m_port, 2, Qt::AlignTop);
    portRow->addWidget(m_username, 3, Qt::AlignTop);
    form->addLayout(portRow);

    form->addWidget(buildAuthMethodSelector());
    m_password = buildPasswordField(tr("SSH Password"), &m_passwordToggle);
    form->addWidget(m_password);
    form->addWidget(buildKeyFileSelector());
    m_passphrase = buildPasswordField(tr("Key Passphrase (Optional)"), &m_passphraseToggle, false);
    form->addWidget(m_passphrase);
    form->addWidget(buildActionButtons());
    form->addStretch(1);

    m_port->setText(QStringLiteral("22"));
    if (tunnel)
        loadExistingTunnel(*tunnel);
    refresh();
    setInitialFocus(m_host->lineEdit());
}

SSHTunnelPage::~SSHTunnelPage() = default;

QString SSHTunnelPage::validateHost(const QString &text) { return text.isEmpty() ? tr("Please enter SSH host") : QString(); }

QString SSHTunnelPage::validatePort(const QString &text)
{
    if (text.isEmpty())
        return tr("Required");
    // Blanks around the digits are accepted: the result is parsed from the trimmed text.
    if (!isPortNumber(text.trimmed()))
        return tr("Invalid port");
    return {};
}

QString SSHTunnelPage::validateUsername(const QString &text) { return text.isEmpty() ? tr("Required") : QString(); }

QString SSHTunnelPage::keyFileText() const { return static_cast<ElidedLabel *>(m_keyFileLabel)->fullText(); }

void SSHTunnelPage::loadExistingTunnel(const SSHTunnelData &tunnel)
{
    m_host->setText(tunnel.sshHost);
    m_port->setText(QString::number(tunnel.sshPort));
    m_username->setText(tunnel.sshUsername);
    m_password->setText(Utils::xorDecrypt(tunnel.sshPassword));
    m_authMethod = tunnel.authMethod;
    m_privateKeyPath = tunnel.privateKeyPath;
    // The saved passphrase comes back with the tunnel, so that saving again keeps it.
    m_passphrase->setText(Utils::xorDecrypt(tunnel.keyPassphrase));
}

QWidget *SSHTunnelPage::buildConnectionDiagram()
{
    auto *box = new DecoratedBox(Decorator::switchBox(), this);
    box->setObjectName(QStringLiteral("connectionDiagram"));
    box->setPadding(QMargins(16, 12, 16, 16));
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(12);
    auto *heading = new QLabel(tr("Connection Flow"), box);
    Styles::applyTitle(heading);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    const QColor arrow = palette().color(QPalette::WindowText);
    row->addWidget(buildDiagramNode("phone_android", tr("Your App"), Styles::accent), 1);
    row->addWidget(iconLabel("arrow_forward", arrow, box));
    row->addWidget(buildDiagramNode("vpn_lock", tr("SSH Server"), Styles::attention), 1);
    row->addWidget(iconLabel("arrow_forward", arrow, box));
    row->addWidget(buildDiagramNode("storage", tr("Database"), Styles::success), 1);
    layout->addLayout(row);
    return box;
}

QWidget *SSHTunnelPage::buildDiagramNode(Icon icon, const QString &label, const QColor &color)
{
    auto *node = new QWidget(this);
    auto *layout = new QVBoxLayout(node);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *circle = new QLabel(node);
    circle->setPixmap(circledIcon(icon, color, devicePixelRatioF()));
    circle->setAccessibleName(label);
    layout->addWidget(circle, 0, Qt::AlignHCenter);
    auto *text = new QLabel(label, node);
    Styles::applyBody(text);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    return node;
}

QWidget *SSHTunnelPage::buildSectionHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    row->addWidget(iconLabel("vpn_lock", Styles::accent, header));
    auto *text = new QLabel(tr("SSH Server"), header);
    QFont bold = text->font();
    bold.setBold(true);
    bold.setPixelSize(18);
    text->setFont(bold);
    row->addWidget(text, 1);
    return header;
}

QWidget *SSHTunnelPage::buildInfoBanner()
{
    const BoxDecoration tinted = Decorator::growBorder(Styles::withAlpha(Styles::accent, 0x40),
                                                       Styles::withAlpha(Styles::accent, 0x1A));
    auto *banner = new DecoratedBox(tinted, this);
    banner->setObjectName(QStringLiteral("infoBanner"));
    banner->setPadding(QMargins(12, 8, 12, 8));
    auto *row = new QHBoxLayout(banner);
    row->setSpacing(8);
    row->addWidget(iconLabel("info_outline", Styles::accent, banner, 20));
    auto *text = new QLabel(tr("Connect to your database through a secure SSH tunnel"), banner);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return banner;
}

QWidget *SSHTunnelPage::buildAuthMethodSelector()
{
    auto *box = new DecoratedBox(Decorator::switchBox(), this);
    box->setObjectName(QStringLiteral("authMethodSelector"));
    box->setPadding(QMargins(4, 4, 4, 4));
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(0);
    layout->addWidget(buildAuthOption(kPasswordMethod, "password", QString()));
    auto *line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, QColor(Styles::grey300));
    line->setPalette(p);
    layout->addWidget(line);
    layout->addWidget(buildAuthOption(kKeyMethod, "vpn_key", QString()));
    return box;
}

QPushButton *SSHTunnelPage::buildAuthOption(const QString &method, Icon icon, const QString &suffix)
{
    const QString label = QStringLiteral("%1 Authentication %2").arg(method, suffix);
    QPushButton *option = makeRowButton(label, this);
    option->setObjectName(QStringLiteral("authOption"));
    auto *row = new QHBoxLayout(option);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(12);
    auto *iconView = new QLabel(option);
    iconView->setObjectName(QStringLiteral("authOptionIcon"));
    iconView->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(iconView);
    auto *text = new QLabel(label, option);
    text->setObjectName(QStringLiteral("authOptionLabel"));
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    auto *check = iconLabel("check_circle", Styles::accent, option, 20);
    check->setObjectName(QStringLiteral("authOptionCheck"));
    row->addWidget(check);
    useWindowText(option);
    QObject::connect(option, &QPushButton::clicked, this, [this, method] {
        m_authMethod = method;
        refresh();
    });
    m_authOptions.append(option);
    m_authOptionMethods.append(method);
    m_authOptionIcons.append(icon);
    return option;
}

FormField *SSHTunnelPage::buildPasswordField(const QString &label, PasswordToggle **toggle, bool isRequired)
{
    QLineEdit *edit = newLineEdit(label);
    *toggle = new PasswordToggle(edit);
    FormField::Validator validator;
    if (isRequired) {
        const QString message = tr("Please enter %1").arg(label);
        validator = [message](const QString &text) { return text.isEmpty() ? message : QString(); };
    }
    return addField(Decorator::inputField(edit, label, "lock", *toggle), std::move(validator));
}

QPushButton *SSHTunnelPage::buildKeyFileSelector()
{
    auto *selector = new QPushButton(this);
    selector->setObjectName(QStringLiteral("keyFileSelector"));
    selector->setFlat(true);
    selector->setAccessibleName(tr("Private Key File"));
    selector->setFocusPolicy(Qt::StrongFocus);
    // Enter opens the choice, as Space does.
    selector->setAutoDefault(true);
    selector->setMinimumHeight(64);
    auto *frame = new DecoratedBox(Decorator::switchBox(), selector);
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame->setPadding(QMargins(12, 8, 12, 8));
    auto *outer = new QVBoxLayout(selector);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *row = new QHBoxLayout(frame);
    row->setSpacing(12);
    const QColor text = palette().color(QPalette::WindowText);
    row->addWidget(iconLabel("insert_drive_file", text, frame));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(tr("Private Key File"), frame);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    m_keyFileLabel = new ElidedLabel(frame);
    m_keyFileLabel->setObjectName(QStringLiteral("keyFilePath"));
    m_keyFileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_keyFileLabel);
    row->addLayout(texts, 1);
    row->addWidget(iconLabel("folder_open", text, frame));
    useWindowText(selector);
    QObject::connect(selector, &QPushButton::clicked, this, [this] { startDetached(selectKeyFile()); });
    m_keyFileSelector = selector;
    return selector;
}

QCoro::Task<void> SSHTunnelPage::selectKeyFile()
{
    QPointer<SSHTunnelPage> self(this);
    const QStringList keys = privateKeysInSshFolder();
    QList<BottomSheet::Entry> entries;
    for (const QString &name : keys)
        entries.append({name, QStringLiteral("~/.ssh/") + name, "insert_drive_file"});
    entries.append({tr("Browse..."), QString(), "folder_open"});
    const int choice = co_await BottomSheet::show(this, entries);
    if (!self)
        co_return;
    // The path is kept as the text chosen: "~" is expanded only when connecting, and the
    // file is not opened here.
    if (choice >= 0 && choice < keys.size()) {
        m_privateKeyPath = QStringLiteral("~/.ssh/") + keys[choice];
        refresh();
    } else if (choice == keys.size()) {
        co_await browseKeyFile();
    }
}

QCoro::Task<void> SSHTunnelPage::browseKeyFile()
{
    QPointer<SSHTunnelPage> self(this);
    // On the window, not the page: the page may go while the chooser is open, and the chooser
    // must still end the wait.
    QPointer<QFileDialog> chooser = new QFileDialog(window(), tr("Private Key File"), QDir::homePath() + QStringLiteral("/.ssh"));
    chooser->setObjectName(QStringLiteral("keyFileDialog"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    // ~/.ssh and keys elsewhere often live in hidden folders.
    chooser->setFilter(chooser->filter() | QDir::Hidden);
    chooser->setOption(QFileDialog::DontResolveSymlinks);
    // Answered from the event loop; a chooser that goes without an answer chose nothing.
    OneShot<QStringList> answer;
    QObject::connect(chooser, &QFileDialog::finished, chooser, [answer, dialog = chooser.data()](int result) {
        answer.fire(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    QObject::connect(chooser, &QObject::destroyed, [answer] { answer.fire({}); });
    chooser->open();
    const QStringList chosen = co_await answer;
    if (!self || chosen.isEmpty())
        co_return;
    m_privateKeyPath = chosen.first();
    refresh();
    Q_EMIT keyFileBrowsed();
}

QWidget *SSHTunnelPage::buildActionButtons()
{
    m_saveButton = buildSaveButton(tr("Save SSH Tunnel"), QStringLiteral("saveTunnelButton"), this);
    QObject::connect(m_saveButton, &QPushButton::clicked, this, [this] { startDetached([this] { saveTunnel(); }); });
    return m_saveButton;
}

void SSHTunnelPage::refresh()
{
    for (int i = 0; i < m_authOptions.size(); ++i) {
        QPushButton *option = m_authOptions[i];
        const bool current = m_authOptionMethods[i] == m_authMethod;
        const QColor color(current ? Styles::accent : Styles::grey500);
        auto *iconView = option->findChild<QLabel *>(QStringLiteral("authOptionIcon"));
        iconView->setPixmap(Icons::pixmap(m_authOptionIcons[i], color, 24, devicePixelRatioF()));
        auto *text = option->findChild<QLabel *>(QStringLiteral("authOptionLabel"));
        QFont font = text->font();
        font.setBold(current);
        text->setFont(font);
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, color);
        text->setPalette(p);
        option->findChild<QLabel *>(QStringLiteral("authOptionCheck"))->setVisible(current);
        option->setAccessibleDescription(current ? tr("selected") : QString());
    }

    const bool password = m_authMethod == kPasswordMethod;
    m_password->setVisible(password);
    m_keyFileSelector->setVisible(!password);
    m_passphrase->setVisible(!password);

    const QString shown = m_privateKeyPath.isEmpty() ? tr("Tap to select key file") : m_privateKeyPath;
    static_cast<ElidedLabel *>(m_keyFileLabel)->setFullText(shown);
    QPalette p = m_keyFileLabel->palette();
    p.setColor(QPalette::WindowText, m_privateKeyPath.isEmpty() ? QColor(Styles::grey500) : palette().color(QPalette::WindowText));
    m_keyFileLabel->setPalette(p);
    m_keyFileSelector->setAccessibleDescription(shown);
}

void SSHTunnelPage::saveTunnel()
{
    // Only the fields on the page count, as in a form: the hidden one of the other method not.
    if (!validateFields(ShownFields))
        return;

    SSHTunnelData tunnel;
    tunnel.key = Utils::newKey();
    tunnel.sshHost = m_host->text().trimmed();
    tunnel.sshPort = m_port->text().trimmed().toLongLong();
    tunnel.sshUsername = m_username->text().trimmed();
    tunnel.sshPassword = Utils::xorEncrypt(m_password->text().trimmed());
    tunnel.authMethod = m_authMethod;
    tunnel.privateKeyPath = m_privateKeyPath;
    // Not a stored field: the keychain keeps it, beside the password.
    tunnel.keyPassphrase = m_authMethod == kPasswordMethod ? QString() : Utils::xorEncrypt(m_passphrase->text());

    QPointer<QWidget> window = this->window();
    if (Navigator *navigator = Navigator::of(this))
        navigator->popPage(this, QVariant::fromValue(tunnel));
    if (window)
        MessageBar::show(window, tr("SSH Tunnel configuration saved"), MessageBar::Kind::Success);
}

QCoro::Task<void> SSHTunnelPage::showHelp()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto bold = [content](const QString &text) {
        auto *label = new QLabel(text, content);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        return label;
    };
    layout->addWidget(bold(tr("What is an SSH Tunnel?")));
    auto *intro = new QLabel(tr("An SSH tunnel allows you to securely connect to a database through an intermediate "
                                "SSH server. This is useful when:"),
                             content);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(buildHelpPoint(tr("• Database is on a private network"), content));
    layout->addWidget(buildHelpPoint(tr("• You need an extra layer of security"), content));
    layout->addWidget(buildHelpPoint(tr("• Direct database access is blocked"), content));
    layout->addWidget(bold(tr("Connection Flow")));
    auto *flow = new QLabel(tr("Your App → SSH Server → Database Server"), content);
    QFont italic = flow->font();
    italic.setItalic(true);
    flow->setFont(italic);
    layout->addWidget(flow);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Only text inside: a screen reader reads it, Tab has nothing to stop at.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    scroll->setMinimumHeight(220);

    QPointer<AlertDialog> dialog =
        new AlertDialog(tr("SSH Tunnel Help"), QString(), {{tr("Got it"), AlertDialog::Role::Default}}, window());
    dialog->setObjectName(QStringLiteral("helpDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTitleIcon("help_outline", Styles::accent);
    dialog->setContent(scroll);
    co_await dialog->ask();
}

QLabel *SSHTunnelPage::buildHelpPoint(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setContentsMargins(16, 0, 0, 0);
    return label;
}

} // namespace quarrow
