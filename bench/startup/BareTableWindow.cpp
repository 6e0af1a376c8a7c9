// The floor for the desktop program's start: Qt 6 Widgets' least window of the same kind, a main
// window with a menu, a table of ten rows and a status bar, shown at once.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"));
    auto* table = new QTableWidget(10, 5, &window);
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 5; ++column)
            table->setItem(row, column, new QTableWidgetItem(QStringLiteral("127.0.0.%1").arg(row)));
    window.setCentralWidget(table);
    window.statusBar()->showMessage(QStringLiteral("ready"));
    window.resize(640, 400);
    window.show();
    return QApplication::exec();
}
