#pragma once

#include "app_target.h"
#include "entry/main.h"
#include "screen/home_screen.h"
#include "utils/functions.h"
#include "utils/postgres_connector.h"
#include "utils/store/preference_store.h"
#include "utils/store/records.h"
#include "utils/store/settings_preference_backend.h"
#include "widgets/navigator.h"

#include "pg_fixture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSize>

#include <memory>

namespace testsupport {

// A saved connection to the PostgreSQL fixture, as its SCRAM user without TLS; named as its
// key unless `name` is given.
inline quarrow::ConnectionData fixtureRecord(const QString &key, const QString &name = QString())
{
    quarrow::ConnectionData record;
    record.key = key;
    record.name = name.isEmpty() ? key : name;
    record.host = pgfixture::host();
    record.port = pgfixture::port();
    record.database = pgfixture::database();
    record.username = pgfixture::scram().user;
    record.password = quarrow::Utils::xorEncrypt(pgfixture::scram().password);
    record.useSSL = false;
    return record;
}

// The application as the host builds it (root, shared-state registry, navigator), over a
// settings file of its own. Tests and benchmarks seed `prefs`, then start() it.
struct AppHarness {
    quarrow::SettingsPreferenceBackend backend{temporaryIniPath()};
    quarrow::PreferenceStore prefs{backend, QStringLiteral("quarrowv1_")};
    quarrow::MyApp *root = nullptr;
    std::unique_ptr<quarrow::ProviderScope> scope;

    AppHarness() = default;
    AppHarness(const AppHarness &) = delete;
    AppHarness &operator=(const AppHarness &) = delete;
    ~AppHarness() { stop(); }

    void start(QSize size)
    {
        root = new quarrow::MyApp(prefs);
        scope.reset(quarrow::buildProvider(prefs, root));
        scope->resize(size);
        scope->show();
    }

    // Pops every page, lets the waiters they resume finish, disconnects the current connector,
    // then takes the window down.
    void stop()
    {
        if (!scope)
            return;
        while (navigator()->depth() > 1)
            navigator()->pop();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (auto connector = target().connector())
            runVoidTask(connector->disconnect());
        scope.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    quarrow::AppTarget &target() { return scope->appTarget(); }
    quarrow::Navigator *navigator() { return root->navigator(); }
    quarrow::HomeScreen *home() { return root->findChild<quarrow::HomeScreen *>(); }
};

} // namespace testsupport
