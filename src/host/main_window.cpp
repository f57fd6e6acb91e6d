#include "main_window.h"

#include "entry/main.h"
#include "platform_registration.h"
#include "ui_main_window.h"

#include "utils/functions.h"

#include <QCloseEvent>
#include <QEvent>
#include <QMenuBar>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_ui(std::make_unique<Ui::MainWindow>())
{
    m_ui->setupUi(this);
    move(QUARROW_MAIN_WINDOW_X, QUARROW_MAIN_WINDOW_Y); // a window manager may still place it elsewhere
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    matchMenuBarToWindow();
}

MainWindow::~MainWindow() = default;

QCoro::Task<void> MainWindow::awakeFromNib()
{
    // The engine's view takes the central area; the window keeps the frame of its interface file.
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("engineView"));
    const QRect frame = geometry();
    setCentralWidget(view);
    setGeometry(frame);
    registerPlatformServices();
    QCoro::Task<void> starting = quarrow::main(view);
    // A large settings file is read off this thread while the library shows that it waits:
    // the window shows that at once instead of after the read.
    if (!starting.isReady())
        show();
    co_await std::move(starting);
}

void MainWindow::changeEvent(QEvent *event)
{
    // A theme switch replaces the application palette; the window hears of it here.
    if (event->type() == QEvent::PaletteChange)
        matchMenuBarToWindow();
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A connection's record is written after its passwords, and the keychain may be waiting
    // on its own unlock prompt: the window stays (saying what it waits for) and closes once
    // every store has ended, so that a record is never lost to quitting. A keychain that
    // never answers ends the store after its time limit, with the record written all the same.
    quarrow::PendingStores &pending = quarrow::PendingStores::instance();
    if (pending.count() > 0) {
        event->ignore();
        if (!m_closeWhenStored) {
            m_closeWhenStored = true;
            connect(&pending, &quarrow::PendingStores::allFinished, this, &QWidget::close, Qt::QueuedConnection);
        }
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::matchMenuBarToWindow()
{
    // The style writes menu-bar titles in the button text colour on the window colour, and a
    // theme may pair those two (the dark one's buttons are white with black text): the titles
    // take the window's text colour instead. Only that role is set, the rest still follows.
    QPalette titles;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        titles.setColor(group, QPalette::ButtonText, palette().color(group, QPalette::WindowText));
    menuBar()->setPalette(titles);
}
