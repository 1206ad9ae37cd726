#include "screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

// The free area of the screen at the window's top-left corner, or the primary screen's.
static QRect freeArea(const QWidget &window)
{
    const QScreen *screen = QGuiApplication::screenAt(window.frameGeometry().topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool fitsOnScreen(const QWidget &window)
{
    const QScreen *screen = QGuiApplication::screenAt(window.frameGeometry().topLeft());
    return screen && screen->availableGeometry().contains(window.frameGeometry());
}

// Two thirds: room round the window for its frame and the window behind.
static QSize shareOf(const QRect &area)
{
    return area.size() * 2 / 3;
}

void placeOnScreen(QWidget &window)
{
    const QRect area = freeArea(window);
    if (area.isEmpty())
        return;
    const QSize size = shareOf(area);
    window.resize(size);
    // A top-level window's position is its frame's.
    window.move(area.center() - QPoint(size.width(), size.height()) / 2);
}

void keepOnScreen(QWidget &window)
{
    const QRect area = freeArea(window);
    if (area.isEmpty())
        return;
    window.resize(window.size().boundedTo(shareOf(area)));
    QRect placed = window.frameGeometry();
    placed.moveRight(std::min(placed.right(), area.right()));
    placed.moveBottom(std::min(placed.bottom(), area.bottom()));
    placed.moveLeft(std::max(placed.left(), area.left()));
    placed.moveTop(std::max(placed.top(), area.top()));
    if (placed.topLeft() != window.frameGeometry().topLeft())
        window.move(placed.topLeft());
}
