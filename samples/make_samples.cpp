// Makes the sample pictures that Pictaquad opens on, and the README's picture of the
// padded texture.
//
//   make_samples FOLDER          writes FOLDER/test-card.png and FOLDER/square.png
//   make_samples --diagram FILE  writes the padded texture of the test card, explained
//
// The test card shows at a glance whether a picture arrives whole and the right way up:
// labelled corners, a grid of squares, a circle that stays round only in the picture's
// own proportions, colour bars, and a one-pixel border of a colour of its own. Its size,
// 640x480, is not a power of two, so the viewer pads it; the square is 256x256 and is not.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

static const QColor borderColour(255, 128, 0);

static void drawCorner(QPainter &painter, const QRect &box, const QColor &colour,
                       const QString &label)
{
    painter.fillRect(box, colour);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, label);
}

static QImage testCard(const QSize &size)
{
    QImage card(size, QImage::Format_RGB32);
    card.fill(QColor(40, 40, 48));
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);

    // A grid of squares: they stay square only if the picture keeps its proportions.
    const int cell = size.height() / 12;
    painter.setPen(QColor(110, 110, 120));
    for (int x = cell; x < size.width(); x += cell)
        painter.drawLine(x, 0, x, size.height());
    for (int y = cell; y < size.height(); y += cell)
        painter.drawLine(0, y, size.width(), y);

    // Colour bars across the middle.
    const QList<QColor> bars{Qt::white, Qt::yellow, Qt::cyan, Qt::green,
                             Qt::magenta, Qt::red, Qt::blue, Qt::black};
    const int barWidth = size.width() / 2 / bars.size();
    const QPoint barsAt((size.width() - barWidth * bars.size()) / 2, size.height() / 2 - cell);
    for (int i = 0; i < bars.size(); ++i)
        painter.fillRect(barsAt.x() + i * barWidth, barsAt.y(), barWidth, 2 * cell, bars[i]);

    // A circle around the middle, round only in the picture's own proportions.
    painter.setPen(QPen(Qt::white, 3));
    const int radius = size.height() * 3 / 8;
    painter.drawEllipse(QPoint(size.width() / 2, size.height() / 2), radius, radius);

    QFont font = painter.font();
    font.setPixelSize(cell * 2 / 5);
    font.setBold(true);
    painter.setFont(font);
    const QSize box(cell * 4, cell);
    drawCorner(painter, QRect(QPoint(cell, cell), box), QColor(200, 0, 0), "TOP LEFT");
    drawCorner(painter, QRect(QPoint(size.width() - cell - box.width(), cell), box),
               QColor(0, 140, 0), "TOP RIGHT");
    drawCorner(painter, QRect(QPoint(cell, size.height() - 2 * cell), box),
               QColor(0, 0, 200), "BOTTOM LEFT");
    drawCorner(painter,
               QRect(QPoint(size.width() - cell - box.width(), size.height() - 2 * cell), box),
               QColor(140, 0, 140), "BOTTOM RIGHT");

    painter.setPen(Qt::white);
    painter.drawText(QRect(0, size.height() / 2 + cell, size.width(), cell), Qt::AlignCenter,
                     QString("%1 x %2").arg(size.width()).arg(size.height()));

    // The picture's own outermost pixels: they must show, and nothing outside them.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(borderColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    return card;
}

// The padded texture of the test card, as the viewer builds it, with its texture
// coordinates: the picture at the top-left, the added canvas around it.
static QImage diagram()
{
    const QSize picture(640, 480);
    const QSize padded(1024, 512);
    const double uMax = double(picture.width()) / padded.width();
    const double vMax = double(picture.height()) / padded.height();
    const int margin = 150;
    const double scale = 0.6;
    const QRect texture(margin, margin / 2, int(padded.width() * scale),
                        int(padded.height() * scale));

    QImage image(texture.width() + 2 * margin, texture.height() + margin * 5 / 4,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    painter.fillRect(texture, QBrush(QColor(190, 190, 190), Qt::BDiagPattern));
    const QRect shown(texture.topLeft(), picture * scale);
    painter.drawImage(shown, testCard(picture));
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(texture);

    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.drawText(QRect(shown.right(), texture.top(), texture.right() - shown.right(),
                           texture.height()),
                     Qt::AlignCenter | Qt::TextWordWrap,
                     "added canvas,\nnever shown");
    painter.drawText(QRect(texture.left(), shown.bottom(), shown.width(),
                           texture.bottom() - shown.bottom()),
                     Qt::AlignCenter, "added canvas");

    // s along the top, from the left edge; t up the left side, 1 at the top row.
    painter.setPen(QPen(Qt::black, 1));
    auto tickS = [&](double s, const QString &label) {
        const int x = texture.left() + int(s * texture.width());
        painter.drawLine(x, texture.top() - 8, x, texture.top());
        painter.drawText(QRect(x - 100, texture.top() - 30, 200, 20), Qt::AlignCenter, label);
    };
    auto tickT = [&](double t, const QString &label) {
        const int y = texture.top() + int((1.0 - t) * texture.height());
        painter.drawLine(texture.left() - 8, y, texture.left(), y);
        painter.drawText(QRect(0, y - 10, texture.left() - 12, 20),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    };
    tickS(0.0, "s = 0");
    tickS(uMax, "s = uMax = 0.625");
    tickS(1.0, "s = 1");
    tickT(1.0, "t = 1");
    tickT(1.0 - vMax, "1 - vMax = 0.0625");
    tickT(0.0, "t = 0");

    painter.drawText(QRect(margin / 2, texture.bottom() + 20, image.width() - margin, 50),
                     Qt::AlignCenter | Qt::TextWordWrap,
                     "A 640x480 picture padded to a 1024x512 texture: the quad's texture "
                     "coordinates run over s from 0 to 0.625 and t from 0.0625 to 1.");
    return image;
}

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);

    if (arguments.size() == 2 && arguments[0] == "--diagram")
        return diagram().save(arguments[1]) ? 0 : 1;
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: make_samples FOLDER | make_samples --diagram FILE\n");
        return 2;
    }

    const QDir folder(arguments[0]);
    if (!folder.mkpath(".") || !testCard(QSize(640, 480)).save(folder.filePath("test-card.png"))
        || !testCard(QSize(256, 256)).save(folder.filePath("square.png")))
        return 1;
    return 0;
}
