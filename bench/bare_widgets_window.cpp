// The floor of start-up: the smallest Qt Widgets program that shows a window of the same size
// as Quarrow's, a label and a button in a layout. It links Qt Widgets and nothing else, so its
// start-up is what any Qt Widgets window costs on this machine. bench_visual starts it as a
// process and watches the X server for its first frame.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Hello")));
    layout->addWidget(new QPushButton(QStringLiteral("Button")));
    window.resize(1000, 720);
    window.show();
    return QApplication::exec();
}
