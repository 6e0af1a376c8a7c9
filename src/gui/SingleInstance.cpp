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
    m_path = QDir(dir).filePath(kInstanceName + QStringLiteral(".lock"));
}

bool SingleInstance::acquire()
{
    if (m_lock && m_lock->isLocked())
        return true;
    m_lock = std::make_unique<QLockFile>(m_path);
    // The lock is held until the process ends; it never goes stale by age alone.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}

bool SingleInstance::acquireOrTell(QWidget* parent)
{
    if (acquire())
        return true;
    gui::MessageBox::information(parent, kInstanceName, QStringLiteral("Norvane XP已经运行!"));
    return false;
}
