#include "imagequadviewer.h"

#include <QApplication>
#include <QWindow>

int main(int argc, char **argv)
{
    // The toolkit takes the command-line options it knows; the program reads none itself.
    QApplication application(argc, argv);

    ImageQuadViewer viewer;
    // The saved place is the window frame's, and Qt puts the frame there only for a window
    // moved before it is shown: init(), during show(), is too late. init() restores again,
    // for the colours that the viewer's OpenGL set-up resets.
    viewer.restoreStateFromFile();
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
