#pragma once

#include "quarrow_export.h"
#include "utils/store/records.h"
#include "screen/editor_page.h"
#include "widgets/icon.h"

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quarrow {

class PasswordToggle;

// The editor of one connection's SSH tunnel. It stores nothing: saving pops the page with a
// new SSHTunnelData (password scrambled), the back control with nothing.
class QUARROW_EXPORT SSHTunnelPage : public EditorPage {
    Q_OBJECT
public:
    explicit SSHTunnelPage(std::optional<SSHTunnelData> tunnel = std::nullopt, QWidget *parent = nullptr);
    ~SSHTunnelPage() override;

    QToolButton *helpButton() const { return m_help; }
    // field() by label: "SSH Host", "SSH Port", "SSH Username", "SSH Password", "Key Passphrase (Optional)".
    QString authMethod() const { return m_authMethod; }
    QString privateKeyPath() const { return m_privateKeyPath; }
    // The two method options, "Password" first.
    QList<QPushButton *> authOptions() const { return m_authOptions; }
    QPushButton *keyFileSelector() const { return m_keyFileSelector; }
    QPushButton *saveButton() const { return m_saveButton; }
    // The text of the key file selector's second line.
    QString keyFileText() const;

    static QString validateHost(const QString &text);
    static QString validatePort(const QString &text);
    static QString validateUsername(const QString &text);

Q_SIGNALS:
    // A file chosen with "Browse..." is shown.
    void keyFileBrowsed();

private:
    void submit() override { saveTunnel(); }
    void loadExistingTunnel(const SSHTunnelData &tunnel);
    QWidget *buildConnectionDiagram();
    QWidget *buildDiagramNode(Icon icon, const QString &label, const QColor &color);
    QWidget *buildSectionHeader();
    QWidget *buildInfoBanner();
    QWidget *buildAuthMethodSelector();
    QPushButton *buildAuthOption(const QString &method, Icon icon, const QString &suffix);
    FormField *buildPasswordField(const QString &label, PasswordToggle **toggle, bool isRequired = true);
    QPushButton *buildKeyFileSelector();
    QCoro::Task<void> selectKeyFile();
    QCoro::Task<void> browseKeyFile();
    QWidget *buildActionButtons();
    void refresh();
    void saveTunnel();
    QCoro::Task<void> showHelp();
    QLabel *buildHelpPoint(const QString &text, QWidget *parent);

    QString m_authMethod = QStringLiteral("Password");
    QString m_privateKeyPath;

    QToolButton *m_help = nullptr;
    FormField *m_host = nullptr;
    FormField *m_port = nullptr;
    FormField *m_username = nullptr;
    FormField *m_password = nullptr;
    FormField *m_passphrase = nullptr;
    PasswordToggle *m_passwordToggle = nullptr;
    PasswordToggle *m_passphraseToggle = nullptr;
    QList<QPushButton *> m_authOptions;
    QList<QString> m_authOptionMethods;
    QList<Icon> m_authOptionIcons;
    QPushButton *m_keyFileSelector = nullptr;
    QLabel *m_keyFileLabel = nullptr;
    QPushButton *m_saveButton = nullptr;
};

} // namespace quarrow
