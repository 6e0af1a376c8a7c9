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

// Runs on a timer from the program's first event loop on, and from the loops nested in the start's
// download and in the read.
void step()
{
    failOnMessageBox();
    if (g_reading)
        return;
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("TMain") && w->isVisible())
            window = w;
    }
    if (!window)
        return;
    auto* read = window->findChild<QAction*>(QStringLiteral("ReadData"));
    auto* list = window->findChild<QTableView*>(QStringLiteral("List"));
    if (!read || !list)
        fail(QStringLiteral("the window has no ReadData action or List view"));
    // Greyed while the start's download runs.
    if (!read->isEnabled())
        return;
    g_reading = true;
    read->trigger(); // returns when the read has filled the list
    failOnMessageBox();
    printRows(*list);
    window->close();
}

void start()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, &step);
    timer->start(50);
    QTimer::singleShot(kPatienceMs, qApp, [] { fail(QStringLiteral("no read within the time limit")); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
