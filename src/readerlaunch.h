#ifndef READERLAUNCH_H
#define READERLAUNCH_H

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// The picture reader, started with exactly the descriptors it needs and nothing else:
// 0-2 on /dev/null, 3 the pipe it answers through, 4 the shared memory for the pixels,
// 5 a socket over which sendPicture() hands it the picture file, which the viewer has
// opened, and the file's suffix, its hint at the format. The reader knows no path of the
// user's. It sets itself up before the picture comes: it may be launched ahead.
struct ReaderProcess
{
    pid_t pid = -1;     // what the viewer waits for: the reader, or the launcher
    pid_t decoder = -1; // the process doing the decoding, whose processor time shows progress
    int decoderFd = -1; // a pidfd of the decoder, inside bubblewrap: killed with it
    int lifeline = -1;  // the launcher's pipe: closed, the launcher ends the whole sandbox
};

// Ends the reader and everything of its launch, at whatever point of bubblewrap's start-up:
// bubblewrap's child is the first process of its namespaces, which ignores any signal but
// SIGKILL, and it outlives a bubblewrap killed before it could tie itself to it. So
// bubblewrap runs under pictaquad-launcher, which kills all that bubblewrap started once the
// viewer ends the reader, and as well when the viewer dies.
void endReader(ReaderProcess &process);

// What walls a reader launched here runs within, as the viewer can tell before reading:
// whether bubblewrap runs, and the Landlock ABI that this kernel offers (0: none).
struct ReaderWalls
{
    bool bubblewrap = false;
    int landlockAbi = 0;
};
ReaderWalls readerWalls();

// pid is -1 when the reader could not be started. Where bubblewrap runs, the reader runs
// inside it, in namespaces of its own, and pid is the launcher's; where it is missing or
// refused, on its own, with the limits it puts on itself.
ReaderProcess launchReader(int largestSide, int replyPipe, int pixels, int pictureSocket);

// For the tests only, which see each wall alone: every reader launched from now on leaves
// out those walls, comma-separated: "landlock", "seccomp" and "close_range" (its own closing
// of what it inherited) the reader's, "closefrom" the launch's. The viewer never calls it.
void leaveOutOfReaders(const QByteArray &walls);

// Hands the reader its picture; false when the reader has ended already.
bool sendPicture(int pictureSocket, int pictureFile, const QString &suffix);

// The folders and files that the reader reads, all but the picture: the libraries, the
// toolkit's plugins, the fonts that an SVG's text needs. bubblewrap binds them read-only, and
// Landlock lets the reader read them and nothing else.
QStringList readableFolders();

// Runs the reader at that path as a launch runs it, but for keeping this process's standard
// streams, and returns its exit status (-1: it did not end normally): for the reader's
// report of the limits it runs within.
int runReader(const QByteArray &reader, const QByteArrayList &arguments);

#endif
