#include "gui/Browser.h"

#include <QDesktopServices>
#include <QUrl>

namespace gui {

namespace {

Browser::Handler& handler()
{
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
