#include "gui/SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

#include "gui/MessageBox.h"

namespace {

const QString kInstanceName = QStringLiteral("Norvane XP");

} // namespace

SingleInstance::SingleInstance(const QString& lockDirectory)
{
    QString dir = lockDirectory;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    m_lock = std::make_unique<platform::InstanceLock>(
        kInstanceName.toStdString(), QDir::cleanPath(dir).toStdString());
}

bool SingleInstance::acquire()
{
    return m_lock->acquire();
}

bool SingleInstance::acquireOrTell(QWidget* parent)
{
    if (acquire())
        return true;
    gui::MessageBox::information(parent, kInstanceName, QStringLiteral("Norvane XP已经运行!"));
    return false;
}
