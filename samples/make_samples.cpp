// Makes the sample pictures that Pictaquad opens on, and the README's picture of the
// padded texture.
//
//   make_samples FOLDER          writes FOLDER/test-card.png, FOLDER/square.png and
//                                FOLDER/icon.png
//   make_samples --diagram FILE  writes the padded texture of the test card, explained
//
// The test card shows at a glance whether a picture arrives whole and the right way up:
// labelled corners, a grid of squares, a circle that stays round only in the picture's
// own proportions, colour bars, and a one-pixel border of a colour of its own. Its size,
// 640x480, is not a power of two, so the viewer pads it; the square is 256x256 and is not.
// The icon, 16x16, is magnified on the quad until each of its pixels shows.

#include <QDir>
#include <QFontMetrics>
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

// A landscape of 16x16 pixels, like the program's own icon: sky along the top edge, grass
// along the bottom one, so that a texel that strays to the opposite edge shows.
static QImage icon()
{
    static const char *const rows[] = {
        "ssssssssssssssss",
        "ssssssssssssssss",
        "ssssssssssyyssss",
        "sssssssssyyyysss",
        "sssssssssyyyysss",
        "ssssssssssyyssss",
        "ssssssssssssssss",
        "ssssgsssssssssss",
        "sssgggssssssssss",
        "ssgggggsssssgsss",
        "sgggggggsssgggss",
        "gggggggggggggggg",
        "dddggggggggggddd",
        "dddddddggddddddd",
        "dddddddddddddddd",
        "dddddddddddddddd",
    };
    const QColor sky(108, 182, 255), sun(255, 210, 63), grass(63, 157, 74), dark(30, 100, 40);
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const char c = rows[y][x];
            image.setPixelColor(x, y, c == 's' ? sky : c == 'y' ? sun : c == 'g' ? grass : dark);
        }
    }
    return image;
}

// The texture around the picture's bottom-right corner, texel by texel, drawn into box:
// the picture's last texels, the column and row of copies next to them, the rest of the
// padding, and the quad's edges between them.
static void drawEnlargedCorner(QPainter &painter, const QRect &box, const QImage &card,
                               int texels)
{
    const QSize picture = card.size();
    const int texel = box.width() / texels;
    const QPoint first(picture.width() - texels * 2 / 3, picture.height() - texels * 2 / 3);
    for (int row = 0; row < texels; ++row) {
        for (int column = 0; column < texels; ++column) {
            const int x = first.x() + column;
            const int y = first.y() + row;
            const QRect square(box.left() + column * texel, box.top() + row * texel, texel,
                               texel);
            if (x <= picture.width() && y <= picture.height()) {
                const QPoint from(qMin(x, picture.width() - 1), qMin(y, picture.height() - 1));
                painter.fillRect(square, card.pixelColor(from));
            } else {
                painter.fillRect(square, Qt::white);
                painter.fillRect(square, QBrush(QColor(190, 190, 190), Qt::BDiagPattern));
            }
            painter.setPen(QPen(QColor(150, 150, 150), 1));
            painter.drawRect(square);
        }
    }

    // The copies: the column right of the picture and the row below it, corner included.
    const int edgeX = box.left() + (picture.width() - first.x()) * texel;
    const int edgeY = box.top() + (picture.height() - first.y()) * texel;
    // The outline runs just inside them, clear of the quad's edges drawn next.
    const int in = 2;
    painter.setPen(QPen(Qt::blue, 2, Qt::DashLine));
    painter.drawPolygon(QPolygon({QPoint(edgeX + in, box.top() + in),
                                  QPoint(edgeX + texel - in, box.top() + in),
                                  QPoint(edgeX + texel - in, edgeY + texel - in),
                                  QPoint(box.left() + in, edgeY + texel - in),
                                  QPoint(box.left() + in, edgeY + in),
                                  QPoint(edgeX + in, edgeY + in)}));
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(box);
    painter.drawPolyline(QPolygon({QPoint(edgeX, box.top()), QPoint(edgeX, edgeY),
                                   QPoint(box.left(), edgeY)}));

    painter.drawText(QRect(edgeX - 100, box.top() - 24, 200, 20), Qt::AlignCenter,
                     "s = uMax");
    painter.drawText(QRect(0, edgeY - 10, box.left() - 4, 20), Qt::AlignRight | Qt::AlignVCenter,
                     "t = 1 - vMax");
}

// The padded texture of the test card, as the viewer builds it, with its texture
// coordinates: the picture at the top-left, the added canvas around it, and its corner
// enlarged to show the copied edges.
static QImage diagram()
{
    const QSize picture(640, 480);
    const QSize padded(1024, 512);
    const QImage card = testCard(picture);
    const double uMax = double(picture.width()) / padded.width();
    const double vMax = double(picture.height()) / padded.height();
    const double scale = 0.6;

    QFont font;
    font.setPixelSize(15);
    const QFontMetrics metrics(font);
    const int tick = 8;
    const int gap = 4;
    const int labels = metrics.horizontalAdvance("1 - vMax = 0.0625") + tick + 3 * gap;
    const QRect texture(labels + 10, 60, int(padded.width() * scale),
                        int(padded.height() * scale));
    const QRect shown(texture.topLeft(), picture * scale);
    const QPoint corner = shown.topLeft() + QPoint(shown.width(), shown.height());

    // The corner enlarged below the texture, its edge column under the picture's right edge.
    const int texels = 12;
    const int texel = 18;
    const QRect enlarged(corner.x() - texels * 2 / 3 * texel, texture.bottom() + 70,
                         texels * texel, texels * texel);

    QImage image(texture.right() + 190, enlarged.bottom() + 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setFont(font);

    painter.fillRect(texture, QBrush(QColor(190, 190, 190), Qt::BDiagPattern));
    painter.drawImage(shown, card);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(texture);
    painter.drawText(QRect(corner.x(), texture.top(), texture.right() - corner.x(),
                           texture.height()),
                     Qt::AlignCenter, "added canvas,\nnever shown");
    painter.drawText(QRect(texture.left(), corner.y(), shown.width(), texture.bottom() - corner.y()),
                     Qt::AlignCenter, "added canvas, never shown");

    // s along the top, from the left edge; t up the left side, 1 at the top row.
    painter.setPen(QPen(Qt::black, 1));
    auto tickS = [&](double s, const QString &label) {
        const int x = texture.left() + int(s * texture.width());
        painter.drawLine(x, texture.top() - tick, x, texture.top());
        painter.drawText(QRect(x - 100, texture.top() - tick - gap - 20, 200, 20),
                         Qt::AlignCenter, label);
    };
    auto tickT = [&](double t, const QString &label) {
        const int y = texture.top() + int((1.0 - t) * texture.height());
        painter.drawLine(texture.left() - tick, y, texture.left(), y);
        painter.drawText(QRect(0, y - 10, texture.left() - tick - gap, 20),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    };
    tickS(0.0, "s = 0");
    tickS(uMax, "s = uMax = 0.625");
    tickS(1.0, "s = 1");
    tickT(1.0, "t = 1");
    tickT(1.0 - vMax, "1 - vMax = 0.0625");
    tickT(0.0, "t = 0");

    // Where the enlargement comes from.
    const QRect spot(corner - QPoint(8, 8), QSize(16, 16));
    painter.setPen(QPen(Qt::blue, 1));
    painter.drawRect(spot);
    painter.drawLine(spot.bottomLeft(), enlarged.topLeft());
    painter.drawLine(spot.bottomRight(), enlarged.topRight());
    drawEnlargedCorner(painter, enlarged, card, texels);
    const int besideEnlarged = enlarged.right() + 5 * gap;
    painter.drawText(QRect(besideEnlarged, enlarged.top(), image.width() - besideEnlarged - 20,
                           enlarged.height()),
                     Qt::AlignVCenter | Qt::TextWordWrap,
                     "Enlarged: the picture's last column and row (its orange border) and, "
                     "outlined in blue, their copies in the padding, corner included. Along "
                     "the quad's right and bottom edges the linear filter blends only the "
                     "picture's own colours.");

    const int captionWidth = 660;
    painter.drawText(QRect((image.width() - captionWidth) / 2, enlarged.bottom() + 30,
                           captionWidth, 50),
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
        || !testCard(QSize(256, 256)).save(folder.filePath("square.png"))
        || !icon().save(folder.filePath("icon.png")))
        return 1;
    return 0;
}
