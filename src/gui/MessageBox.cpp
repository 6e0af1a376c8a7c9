#include "gui/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace gui {

namespace {

// One for the process, read and set on the GUI thread only (checked in debug builds).
MessageBox::Handler& handler()
{
    Q_ASSERT(QCoreApplication::instance() == nullptr || QThread::currentThread() == QCoreApplication::instance()->thread());
    static MessageBox::Handler h;
    return h;
}

// Modal over its parent (or the application) without an event loop of its own: the caller goes
// on, and the box deletes itself when it is dismissed.
void show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    // The button in the window's language; Qt's own word is English without a translation.
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->show();
}

} // namespace

void MessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    if (handler()) {
        handler()(title, text);
        return;
    }
    show(parent, QMessageBox::Information, title, text);
}

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    if (handler()) {
        handler()(title, text);
        return;
    }
    show(parent, QMessageBox::Warning, title, text);
}

void MessageBox::error(QWidget* parent, const QString& text)
{
    if (handler()) {
        handler()(QString(), text);
        return;
    }
    show(parent, QMessageBox::Warning, QStringLiteral("Norvane"), text);
}

void MessageBox::setHandler(Handler h)
{
    handler() = std::move(h);
}

} // namespace gui
