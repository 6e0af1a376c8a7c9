// At most one running copy of the program per user: "Norvane XP", a lock file in the user's
// runtime directory on Linux and a named mutex on Windows, held for the life of the process.
#pragma once

#include <memory>

#include <QString>

#include "app/platform/InstanceLock.h"

class QWidget;

class SingleInstance
{
public:
    // lockDirectory: where the lock lives; the runtime directory when empty.
    explicit SingleInstance(const QString& lockDirectory = QString());

    // Takes the lock; false when another live process holds it. A process that ends, crashed or
    // not, leaves nothing behind that blocks the next.
    bool acquire();

    // acquire(), and when another copy runs, tells the user so with "Norvane XP已经运行!".
    bool acquireOrTell(QWidget* parent = nullptr);

    // The lock file's path (the mutex's name on Windows).
    QString lockPath() const { return QString::fromStdString(m_lock->where()); }

private:
    std::unique_ptr<platform::InstanceLock> m_lock;
};
