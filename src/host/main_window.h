#pragma once

#include <QCoro/QCoroTask>
#include <QMainWindow>

#include <memory>

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Completes once the library's entry has started the user interface; shows the window
    // before that when the entry waits for a large settings file.
    QCoro::Task<void> awakeFromNib();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void matchMenuBarToWindow();

    std::unique_ptr<Ui::MainWindow> m_ui;
    bool m_closeWhenStored = false;
};
