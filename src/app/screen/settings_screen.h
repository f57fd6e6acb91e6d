#pragma once

#include "quarrow_export.h"
#include "widgets/icon.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quarrow {

class AppTheme;
class DecoratedBox;
class ListTile;
class SwitchButton;
class TitleBar;

// The Settings tab: the appearance switch, the maker's web site and the version.
class QUARROW_EXPORT SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget *parent = nullptr);
    ~SettingsScreen() override;

    static QString webSiteUrl();
    static QString webSiteName();

    DecoratedBox *contentBox() const { return m_box; }
    // nullptr while the version is read and when it could not be read.
    SwitchButton *appearanceSwitch() const { return m_switch; }
    ListTile *appearanceTile() const { return m_appearance; }
    ListTile *webSiteTile() const { return m_webSite; }
    ListTile *versionTile() const { return m_version; }
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    // The content box shows its list (or stays empty after a failed read).
    void contentBuilt();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attachTheme();
    void buildContent();
    void showList(const QString &version);
    void showNothing();
    void clearContent();
    void updateAppearanceRow();
    void placeBox();
    QWidget *buildSection(const QString &header);
    ListTile *buildAppearanceTile();
    QWidget *buildSeparator(QWidget *parent);
    ListTile *buildWebSiteTile();
    ListTile *buildVersionTile(const QString &version);
    ListTile *buildListTile(Icon icon, const QString &title, const QString &subtitle = {},
                            QWidget *trailing = nullptr, bool tappable = false);
    static QCoro::Task<void> readVersion(QPointer<SettingsScreen> screen, quint64 generation);

    TitleBar *m_titleBar = nullptr;
    QWidget *m_body = nullptr;
    DecoratedBox *m_box = nullptr;
    QVBoxLayout *m_boxLayout = nullptr;
    QWidget *m_content = nullptr;
    QPointer<AppTheme> m_theme;
    SwitchButton *m_switch = nullptr;
    ListTile *m_appearance = nullptr;
    ListTile *m_webSite = nullptr;
    ListTile *m_version = nullptr;
    quint64 m_generation = 0;
    bool m_loading = false;
};

} // namespace quarrow
