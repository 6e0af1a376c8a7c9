#include "gui/Browser.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

namespace gui {

namespace {

// One for the process, read and set on the GUI thread only (checked in debug builds).
Browser::Handler& handler()
{
    Q_ASSERT(QCoreApplication::instance() == nullptr || QThread::currentThread() == QCoreApplication::instance()->thread());
    static Browser::Handler h;
    return h;
}

} // namespace

void Browser::open(const QString& url)
{
    if (handler()) {
        handler()(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}

void Browser::setHandler(Handler h)
{
    handler() = std::move(h);
}

} // namespace gui
