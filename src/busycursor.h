#ifndef BUSYCURSOR_H
#define BUSYCURSOR_H

#include <QApplication>

// The busy cursor for as long as the object lives: put back on every way out of a scope.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

#endif
