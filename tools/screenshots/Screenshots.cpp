// norvane-screenshots: the desktop program's windows as a user sees them, saved as PNG files. Run
// it on a display (scripts/screenshots starts one under Xvfb) in a working directory laid out as
// the demo's: the main window reads from the demo feed, each tool window shows one answer.
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include "gui/ProgramToolWindows.h"
#include "gui/ProxyListView.h"
#include "gui/ProxyMain.h"
#include "gui/dialogs/AboutBox.h"
#include "gui/dialogs/AddrSearch.h"
#include "gui/dialogs/Ping.h"
#include "gui/dialogs/PlaceSearch.h"

namespace {

// Lets the windows lay out and paint.
void settle(int ms = 300)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Lets the windows run until done() holds, for at most a minute.
bool settleUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool save(QWidget& window, const QString& path)
{
    settle();
    if (window.grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
        return true;
    }
    std::fprintf(stderr, "norvane-screenshots: cannot write %s\n", qPrintable(path));
    return false;
}

// Types text into the window's input field and presses its button.
void ask(QWidget& window, const QString& text, const char* button)
{
    window.findChild<QLineEdit*>(QStringLiteral("Edit"))->setText(text);
    window.findChild<QPushButton*>(QLatin1String(button))->click();
}

template <typename Window>
bool shoot(QWidget* parent, const QString& path, const std::function<void(Window&)>& prepare = {})
{
    Window window(parent);
    window.show();
    settle();
    if (prepare)
        prepare(window);
    return save(window, path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "norvane-screenshots: cannot make %s\n", qPrintable(out));
        return 1;
    }

    TMain main(gui::ProgramToolWindows());
    main.show();
    // The start-up download, then the read, run on the window's worker: wait for each to end.
    if (!settleUntil([&] { return main.ReadData->isEnabled(); })) {
        std::fprintf(stderr, "norvane-screenshots: the start-up never ended\n");
        return 1;
    }
    main.ReadData->trigger();
    if (!settleUntil([&] { return !main.busy() && main.List->rowCount() > 0; })) {
        std::fprintf(stderr, "norvane-screenshots: the read listed nothing\n");
        return 1;
    }
    bool ok = save(main, out + QStringLiteral("/main.png"));

    ok = shoot<gui::TAddrSearchForm>(&main, out + QStringLiteral("/addr-search.png"), [](QWidget& w) {
        ask(w, QStringLiteral("127.1.0.7"), "Button1");
    }) && ok;
    ok = shoot<gui::TPlaceForm>(&main, out + QStringLiteral("/place-search.png"), [](QWidget& w) {
        ask(w, QStringLiteral("本机"), "Button1");
    }) && ok;
    ok = shoot<gui::TPingForm>(&main, out + QStringLiteral("/ping.png"), [](QWidget& w) {
        ask(w, QStringLiteral("127.0.0.1"), "BitBtn1");
    }) && ok;
    ok = shoot<gui::TAboutFrom>(&main, out + QStringLiteral("/about.png")) && ok;
    main.close();
    return ok ? 0 : 1;
}
