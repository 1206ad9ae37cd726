#include "imagequadviewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QWindow>

int main(int argc, char **argv)
{
    // The toolkit takes the command-line options it knows first; of the rest the program
    // reads one, a picture to open at start, as from the dialog, with its full path.
    QApplication application(argc, argv);

    ImageQuadViewer viewer;
    const QString startFile = QApplication::arguments().value(1);
    if (!startFile.isEmpty())
        viewer.setStartFile(QFileInfo(startFile).absoluteFilePath());
    // init() restores again, for the colours that the viewer's OpenGL set-up resets.
    viewer.restoreWindow();
    viewer.show();

    // The viewer is the main window: closing it ends the program. Left alone, Qt would
    // wait until the last window closes, and the viewer's help window is one of its own.
    QObject::connect(viewer.windowHandle(), &QWindow::visibleChanged, &application,
                     [&application](bool visible) {
                         if (!visible)
                             application.quit();
                     });

    return application.exec();
}
