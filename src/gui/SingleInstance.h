// At most one running copy of the program per user: a lock file named "Norvane XP" in the
// user's runtime directory, held for the life of the process.
#pragma once

#include <memory>

#include <QLockFile>
#include <QString>

class QWidget;

class SingleInstance
{
public:
    // lockDirectory: where the lock lives; the runtime directory when empty.
    explicit SingleInstance(const QString& lockDirectory = QString());

    // Takes the lock; false when another live process holds it. A lock left by a process that no
    // longer runs is taken over.
    bool acquire();

    // acquire(), and when another copy runs, tells the user so with "Norvane XP已经运行!".
    bool acquireOrTell(QWidget* parent = nullptr);

    QString lockPath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
