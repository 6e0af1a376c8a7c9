// Preloaded into the installed desktop program by installed_tree.py: once the window has its feed,
// presses 读数据(&R) as a user would, prints the rows the list then shows (one line each, cells
// joined by tabs, UTF-8) and closes the window. It knows the window only by its object names and
// Qt's own types, so the program runs as it was installed. A message box, or no rows within the
// time limit, ends the program with exit code 3 and what it saw on stderr.
#include <cstdio>
#include <cstdlib>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>

namespace {

constexpr int kPatienceMs = 60000;
bool g_reading = false;

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "ReadInWindow: %s\n", qPrintable(why));
    std::fflush(nullptr);
    std::_Exit(3);
}

void failOnMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            fail(QStringLiteral("message box: ") + box->text());
    }
}

void printRows(const QTableView& list)
{
    const QAbstractItemModel* model = list.model();
    if (!model || model->rowCount() == 0)
        fail(QStringLiteral("the list is empty after the read"));
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        std::printf("%s\n", cells.join(QLatin1Char('\t')).toUtf8().constData());
    }
    std::fflush(stdout);
}

QWidget* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("TMain") && w->isVisible())
            return w;
    }
    return nullptr;
}

// Presses the button and waits in it, as the read runs its own loops; from a timer of its own, since
// Qt fires no timer again while its handler runs, and the watch below must go on meanwhile.
void read(QWidget* window)
{
    auto* action = window->findChild<QAction*>(QStringLiteral("ReadData"));
    auto* list = window->findChild<QTableView*>(QStringLiteral("List"));
    action->trigger(); // returns when the read has filled the list
    failOnMessageBox();
    printRows(*list);
    window->close();
}

// Runs from the program's first event loop on, and in the loops nested in the start's download and
// in the read.
void watch()
{
    failOnMessageBox();
    QWidget* window = mainWindow();
    if (g_reading || !window)
        return;
    auto* action = window->findChild<QAction*>(QStringLiteral("ReadData"));
    if (!action || !window->findChild<QTableView*>(QStringLiteral("List")))
        fail(QStringLiteral("the window has no ReadData action or List view"));
    // Greyed while the start's download runs.
    if (!action->isEnabled())
        return;
    g_reading = true;
    QTimer::singleShot(0, window, [window] { read(window); });
}

void start()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, &watch);
    timer->start(50);
    QTimer::singleShot(kPatienceMs, qApp, [] { fail(QStringLiteral("no read within the time limit")); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
