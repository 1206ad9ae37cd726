#include "readerlaunch.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

ReaderProcess launchReader(int pictureFile, const QString &suffix, int largestSide,
                           int replyPipe, int pixels)
{
    const QByteArray program =
        QFile::encodeName(QCoreApplication::applicationDirPath() + "/pictaquad-reader");
    const QByteArray largest = QByteArray::number(largestSide);
    const QByteArray hint = suffix.toLatin1();
    char *const arguments[] = {const_cast<char *>(program.constData()),
                               const_cast<char *>(largest.constData()),
                               const_cast<char *>(hint.constData()), nullptr};

    // The decoders' own chatter goes nowhere, but for the sanitizers' reports. Every other
    // descriptor of the viewer's stays behind, close-on-exec or not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
#if !defined(__SANITIZE_ADDRESS__)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#endif
    // Copies above 5 first, so that no descriptor is overwritten by another's move.
    const int moved[] = {fcntl(replyPipe, F_DUPFD_CLOEXEC, 6), fcntl(pixels, F_DUPFD_CLOEXEC, 6),
                         fcntl(pictureFile, F_DUPFD_CLOEXEC, 6)};
    for (int target = 3; target <= 5; ++target)
        posix_spawn_file_actions_adddup2(&actions, moved[target - 3], target);
    posix_spawn_file_actions_addclosefrom_np(&actions, 6);

    ReaderProcess reader;
    if (posix_spawn(&reader.pid, program.constData(), &actions, nullptr, arguments, environ) != 0)
        reader.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (const int copy : moved)
        close(copy);
    reader.decoder = reader.pid;
    return reader;
}
