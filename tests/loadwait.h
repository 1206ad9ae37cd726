#ifndef LOADWAIT_H
#define LOADWAIT_H

#include "imagequadviewer.h"

#include <QSignalSpy>

// The viewer loads while its event loop goes on. A test or a benchmark that looks at what a
// load did runs the loop until the load that start() began has ended, well past the
// decoders' ceiling, and learns whether its picture showed. A start that begins no load (a
// cancelled dialog) returns at once.
template <typename Start>
bool loadAndWait(ImageQuadViewer &viewer, Start start)
{
    QSignalSpy ended(&viewer, &ImageQuadViewer::loadEnded);
    start();
    if (ended.isEmpty() && viewer.loading())
        ended.wait(2 * readerCeiling * 1000);
    return !ended.isEmpty() && ended.last().value(0).toBool();
}

#endif
