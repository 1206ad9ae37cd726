#ifndef DROPPEDFILE_H
#define DROPPEDFILE_H

#include <QString>

class QMimeData;

// The first local file in what was dragged onto the window, or an empty string: web
// addresses, folders and text are nothing to load.
QString droppedFile(const QMimeData &data);

#endif
