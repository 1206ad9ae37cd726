#ifndef SCREENFIT_H
#define SCREENFIT_H

class QWidget;

// Top-level windows kept to the screen they are on, in the toolkit's coordinates: at a
// scale of 2 a 1600x1000 screen is 800x500 of them, and a place saved at a scale of 1 may
// lie past its edges.

// Whether the window's frame, where it is and at its size, lies on a screen's free area
// (the area the desktop's panels leave).
bool fitsOnScreen(const QWidget &window);
// Two thirds of the free area of the screen the window is on, centred: a window's place
// the first time it opens, and whenever its saved place does not fit.
void placeOnScreen(QWidget &window);
// No larger than two thirds of the free area of the screen the window is on, and on it.
void keepOnScreen(QWidget &window);

#endif
