/*
 * Looks for the busy cursor on top-level viewers only, not in the application's override cursor.
 */
#ifndef BUSYCURSOR_H
#define BUSYCURSOR_H

#include <QApplication>
#include <QGLViewer/qglviewer.h>
#include <QWidget>

#include <algorithm>

inline bool showsBusyCursor(const QWidget *widget)
{
    // cursor() falls back to the parent's, so the attribute must show it is the widget's own.
    return widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::BusyCursor;
}

// Whether a viewer shows the busy cursor.
inline bool busyCursorShows()
{
    // Hidden windows count too.
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget *window) {
        return qobject_cast<const QGLViewer *>(window) && showsBusyCursor(window);
    });
}

#endif
