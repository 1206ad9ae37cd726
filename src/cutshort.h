#ifndef CUTSHORT_H
#define CUTSHORT_H

#include <QByteArray>

class QFile;

// Whether the file ends before the end that its own bytes give it. The decoders of some
// formats show what came of a file cut short without a word: a progressive JPEG cut
// between its scans, a GIF, BMP or TGA short of its rows. Those formats are checked here;
// of any other, the decoder's own word stands.
bool cutShort(QFile &file, const QByteArray &format);

#endif
