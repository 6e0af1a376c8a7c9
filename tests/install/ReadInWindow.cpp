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

enum class Stage { Waiting, Pressing, Pressed, Done };
Stage g_stage = Stage::Waiting;

// Runs from the program's first event loop on, and in any loop nested in the start's download or
// the read. The read commands are greyed while the window is busy: at the start's download, and
// from the press until the read has filled the list.
void watch()
{
    failOnMessageBox();
    QWidget* window = mainWindow();
    if (g_stage == Stage::Done || g_stage == Stage::Pressing || !window)
        return;
    auto* action = window->findChild<QAction*>(QStringLiteral("ReadData"));
    auto* list = window->findChild<QTableView*>(QStringLiteral("List"));
    if (!action || !list)
        fail(QStringLiteral("the window has no ReadData action or List view"));
    if (!action->isEnabled())
        return;
    if (g_stage == Stage::Waiting) {
        g_stage = Stage::Pressing;
        // From a timer of its own: should the press run the read in loops of its own, Qt fires
        // no timer again while its handler runs, and this watch must go on meanwhile.
        QTimer::singleShot(0, action, [action] {
            action->trigger();
            g_stage = Stage::Pressed;
        });
        return;
    }
    // Pressed, and no longer greyed: the read is over. (A press that started nothing leaves the
    // list empty, which fails below.)
    g_stage = Stage::Done;
    printRows(*list);
    window->close();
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
