#include "main_window.h"

#include "main.h"
#include "platform_registration.h"
#include "ui_main_window.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_ui(std::make_unique<Ui::MainWindow>())
{
    m_ui->setupUi(this);
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);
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
    co_await quarrow::main(view);
}
