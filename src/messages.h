#ifndef MESSAGES_H
#define MESSAGES_H

#include <QString>

class QGLViewer;
class QSize;
class QWidget;
struct FolderPlace;

// The program's console lines, and the texts of the window's message, all in one place:
// progress goes to standard output, failures to standard error and, for a few seconds, to
// the window, one line per event, each flushed.

// The picture's own size; and when it shows at another, that one too: a picture larger
// than the largest texture is scaled down, a small vector picture drawn larger, to stay
// sharp. Needs the viewer's context current.
void reportLoading(const QString &path, const QSize &fileSize, const QSize &shown);
void reportPadding(const QSize &padded);
// Said once, where bubblewrap cannot run: the walls that hold the picture reader without it.
void reportReaderWithoutBubblewrap();
// "Unable to load " + path + ", " + reason. Started from the desktop's menu the program has
// no terminal, so the window says it too, with the path shortened in its middle where the
// whole line would not fit.
void reportFailure(QGLViewer &viewer, const QString &path, const QString &reason);
// A picture that its decoder could read only in part shows, and says so where a failure does.
void reportDamage(QGLViewer &viewer, const QString &path);

// While a picture loads, the window says which, how much of its file has been read where
// that is known (percent, or -1), and that Esc cancels.
void showLoading(QGLViewer &viewer, const QString &path, int percent);
// Once the file is read, while its texture is made.
void showMakingTexture(QGLViewer &viewer, const QString &path);
// A load was cancelled: the window says again what it said before any load.
void showIdle(QGLViewer &viewer);

// The next or previous key found no picture past the last one in that direction.
void reportFolderEnd(QGLViewer &viewer, bool last);

// The viewer's state could not be saved: its folder cannot be made.
void reportStateUnsaved(const QString &path);

// The title names the picture shown and, when it is one of its folder's, which of how many:
// "photo.png (12 of 3000)".
void showPlaceInFolder(QWidget &viewer, const QString &path, const FolderPlace &place);

// The program's keys, in the help window's Keyboard tab beside the viewer's own.
void describeKeys(QGLViewer &viewer);

// Until a picture shows, the window says how to load one, but for the few seconds of a
// failure's message.
void showStartHint(QGLViewer &viewer);
// A picture shows: the start hint, or why an earlier file did not load, is done with.
void clearMessage(QGLViewer &viewer);
// The picture at its own size, for a few seconds: what that shows.
void showOneToOne(QGLViewer &viewer);
// What a key of the experiments set, for a few seconds; over the picture, for longer, notes
// on what to look for.
void showExperiment(QGLViewer &viewer, const QString &text, const QString &notes = QString());

// How long the window shows why a file did not load, and what a key of the experiments set,
// in milliseconds; the tests that wait for them to go shorten them.
extern int failureShownFor;
extern int experimentShownFor;

// The reasons, the end of the "Unable to load" line.
namespace Why {
extern const char *const unsupported;
extern const char *const noSuchFile;
extern const char *const unreadable;
extern const char *const notAFile;
extern const char *const empty;
extern const char *const damaged;
extern const char *const crashed;
extern const char *const malformedReply;
extern const char *const readerMissing;
extern const char *const readerUnwalled;
extern const char *const outOfReaderMemory;
extern const char *const needsProgram;
QString tookTooLong(int seconds);
QString usedTooMuchProcessorTime(int seconds);
QString textureTooLarge(const QSize &padded, int largest);
QString tooLargeToDecode(const QSize &size);
QString textureTooLargeForMemory(const QSize &padded, int largest);
QString outOfMemory(const QSize &padded);
QString glOutOfMemory(const QSize &padded);
QString glRefused(const QSize &padded);
} // namespace Why

#endif
