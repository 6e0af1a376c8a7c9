#include "gui/MessageBox.h"

#include <QMessageBox>

namespace gui {

namespace {

MessageBox::Handler& handler()
{
    static MessageBox::Handler h;
    return h;
}

} // namespace

void MessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    if (handler()) {
        handler()(title, text);
        return;
    }
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

void MessageBox::error(QWidget* parent, const QString& text)
{
    if (handler()) {
        handler()(QString(), text);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Norvane"), text, QMessageBox::Ok);
}

void MessageBox::setHandler(Handler h)
{
    handler() = std::move(h);
}

} // namespace gui
