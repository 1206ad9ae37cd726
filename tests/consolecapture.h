#ifndef CONSOLECAPTURE_H
#define CONSOLECAPTURE_H

#include "busycursor.h"

#include <QString>

#include <iostream>
#include <sstream>

// Collects what the program writes on standard output and standard error, and whether
// the busy cursor showed over the viewer as each line of standard output was flushed.
class ConsoleCapture
{
public:
    ConsoleCapture() : oldOut(std::cout.rdbuf(&out)), oldErr(std::cerr.rdbuf(err.rdbuf())) {}
    ~ConsoleCapture()
    {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }

    QString output() const { return QString::fromStdString(out.str()); }
    QString errors() const { return QString::fromStdString(err.str()); }
    bool busyAtEveryLine() const { return out.busyAtEveryLine; }

private:
    struct Lines : std::stringbuf
    {
        bool busyAtEveryLine = true;
        int sync() override
        {
            busyAtEveryLine = busyAtEveryLine && busyCursorShows();
            return std::stringbuf::sync();
        }
    };

    Lines out;
    std::ostringstream err;
    std::streambuf *oldOut;
    std::streambuf *oldErr;
};

#endif
