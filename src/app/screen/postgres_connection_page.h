#pragma once

#include "quarrow_export.h"
#include "utils/store/records.h"
#include "screen/editor_page.h"
#include "widgets/navigator.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace quarrow {

class PasswordToggle;
class PreferenceStore;
class SwitchButton;

// The editor of one saved connection (or of a new one). It validates, tests the connection
// with the values entered, opens the SSH tunnel editor and hands the finished record back to
// whoever pushed it; it stores nothing itself.
// Page result: nothing (back), the record as ConnectionData (save), or {"deleted": true}.
class QUARROW_EXPORT PostgresConnectionPage : public EditorPage {
    Q_OBJECT
public:
    PostgresConnectionPage(PreferenceStore &preferences, std::optional<ConnectionData> record = std::nullopt,
                           QWidget *parent = nullptr);
    ~PostgresConnectionPage() override;

    // field() by label: "Connection Name", "Host", "Port", "Database Name", "Username", "Password".
    QToolButton *deleteButton() const { return m_delete; }
    PasswordToggle *passwordToggle() const { return m_passwordToggle; }
    SwitchButton *sslSwitch() const { return m_sslSwitch; }
    QPushButton *advancedHeader() const { return m_advancedHeader; }
    QPushButton *tunnelCard() const { return m_tunnelCard; }
    QPushButton *testButton() const { return m_testButton; }
    QPushButton *saveButton() const { return m_saveButton; }

    static QString validatePort(const QString &text);
    // The page result of a deleted connection, and the test for it.
    static PageResult deletedResult();
    static bool isDeletedResult(const PageResult &result);

Q_SIGNALS:
    // A connection test ended (whether or not the page is still shown to report it).
    void testFinished(bool connected);

private:
    void submit() override { saveConnection(); }
    void loadExistingConnection(const ConnectionData &record);
    QLabel *buildSectionHeader(const QString &text);
    FormField *buildPasswordField();
    QWidget *buildSSLSwitch();
    QWidget *buildAdvancedSection();
    QPushButton *buildInfoCard();
    QWidget *buildActionButtons();
    void refresh();
    ConnectionData createConnectionData() const;
    QCoro::Task<void> testConnection();
    QCoro::Task<void> showTestResultDialog(bool success, QString database, QString host, QString port, QString cause);
    void saveConnection();
    QCoro::Task<void> openTunnelEditor();
    QCoro::Task<void> deleteConnection();

    PreferenceStore &m_preferences;
    std::optional<ConnectionData> m_record;
    std::optional<QString> m_key;
    bool m_useSSL = true;
    bool m_savePassword = true;
    bool m_testing = false;
    bool m_advancedOpen = false;
    std::optional<SSHTunnelData> m_sshTunnel;

    QToolButton *m_delete = nullptr;
    FormField *m_name = nullptr;
    FormField *m_host = nullptr;
    FormField *m_port = nullptr;
    FormField *m_database = nullptr;
    FormField *m_username = nullptr;
    FormField *m_password = nullptr;
    PasswordToggle *m_passwordToggle = nullptr;
    SwitchButton *m_sslSwitch = nullptr;
    QPushButton *m_advancedHeader = nullptr;
    QLabel *m_advancedIcon = nullptr;
    QPushButton *m_tunnelCard = nullptr;
    QLabel *m_tunnelSubtitle = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QTimer *m_spinner = nullptr;
    int m_spinnerAngle = 0;
};

} // namespace quarrow

