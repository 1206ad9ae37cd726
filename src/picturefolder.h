#ifndef PICTUREFOLDER_H
#define PICTUREFOLDER_H

#include <QString>

class QFileDialog;

// The pictures of a folder as the file dialog lists them: the files that its "All Images"
// entry lets through, in its order.

// The dialog's entry for every suffix that the toolkit's image plugins read on this machine.
QString allImages();

// The dialog's own model tries each of a name filter's hundred patterns on each file, every
// time it sorts a growing folder: seconds for a folder of photos. This filters the dialog's
// list by the same patterns, each made ready once.
void listQuickly(QFileDialog &dialog);

// The dialog's detailed list cuts sizes and dates short ("186...tes"): its columns and the
// dialog get the width that they take whole.
void showColumnsWhole(QFileDialog &dialog);

// The picture after (step 1) or before (step -1) the file in its folder, in the dialog's
// order, or an empty string at the folder's end. The file need not be a picture or still be
// there; with no file, the folder's first or last picture.
QString neighbourPicture(const QString &folder, const QString &file, int step);

// Where a file stands among its folder's pictures, in the dialog's order: its number,
// counted from 1, and how many there are; none when it is not one of them.
struct FolderPlace
{
    int number = 0;
    int count = 0;
};
FolderPlace placeInFolder(const QString &file);

#endif
