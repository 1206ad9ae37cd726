#ifndef OPENEDASNOBODY_H
#define OPENEDASNOBODY_H

#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

#include <sys/fsuid.h>
#include <unistd.h>

// While it lives, this thread opens files as the user nobody: permission bits stop it as
// they stop a user, even when it runs as root, whom they do not stop otherwise. The
// folders given, the tests' own, stay open to it for listing. Only the file system's view
// of this thread changes (setfsuid), so nothing else of the process is nobody's.
class OpenedAsNobody
{
public:
    explicit OpenedAsNobody(const QStringList &folders)
    {
        if (geteuid() != 0)
            return;
        for (const QString &folder : folders) {
            opened.append({folder, QFile::permissions(folder)});
            // The thread keeps root's groups: the group's bits count as much as others'.
            QFile::setPermissions(folder, opened.last().second | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther
                                              | QFile::ExeOther);
        }
        setfsuid(nobody);
        switched = setfsuid(uid_t(-1)) == nobody;
    }
    ~OpenedAsNobody()
    {
        if (geteuid() != 0)
            return;
        setfsuid(0);
        for (const auto &folder : opened)
            QFile::setPermissions(folder.first, folder.second);
    }
    OpenedAsNobody(const OpenedAsNobody &) = delete;
    OpenedAsNobody &operator=(const OpenedAsNobody &) = delete;

    // Whether permission bits stop this thread now: they do for anyone but root, and for
    // root only if the switch worked (nobody may be unknown in a container's namespace).
    bool permissionsHold() const { return geteuid() != 0 || switched; }

private:
    static constexpr uid_t nobody = 65534;
    QList<QPair<QString, QFile::Permissions>> opened;
    bool switched = false;
};

#endif
