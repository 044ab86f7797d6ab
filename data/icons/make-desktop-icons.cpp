// Draws the two programs' desktop icons into the hicolor theme layout under
// the directory given as the first argument (hicolor/NxN/apps/ID.png).
// The PNGs are committed; redraw them with the desktop_icons target:
//   QT_QPA_PLATFORM=offscreen build/data/desktop_icons data/icons

#include "chorus/resources/face.h"
#include "voicechanger/resources/bird.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The sizes desktops ask for, from panel and menu entries to the launcher.
const int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// A rounded tile so that the figure stands out on light and dark panels alike.
void tile(QPainter& p, qreal size, QColor top, QColor bottom)
{
    const qreal inset = size <= 24 ? 0.5 : size / 32.0;
    const QRectF box(inset, inset, size - 2 * inset, size - 2 * inset);
    QLinearGradient fill(0, box.top(), 0, box.bottom());
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, bottom);
    p.setPen(QPen(bottom.darker(140), size <= 24 ? 1.0 : size / 48.0));
    p.setBrush(fill);
    p.drawRoundedRect(box, size / 5.0, size / 5.0);
}

// An eighth note drawn as a path, so that no font is needed.
void note(QPainter& p, QPointF head, qreal height, QColor colour)
{
    const qreal r = height / 4.5;
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.translate(head);
    p.rotate(-20);
    p.drawEllipse(QRectF(-r, -r * 0.75, 2 * r, 1.5 * r));
    p.restore();
    const qreal stemX = head.x() + r * 0.9;
    QPainterPath flag;
    flag.moveTo(stemX, head.y() - height);
    flag.cubicTo(stemX + r * 0.6, head.y() - height * 0.75, stemX + r * 1.8, head.y() - height * 0.7, stemX + r * 1.2,
        head.y() - height * 0.35);
    p.setPen(QPen(colour, height / 10.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(stemX, head.y() - r * 0.2), QPointF(stemX, head.y() - height));
    p.drawPath(flag);
}

QImage canvas(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage tweetleIcon(int size)
{
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    tile(p, size, QColor(0xE4, 0xF5, 0xFF), QColor(0x8E, 0xC8, 0xF0));
    // Small sizes give the bird every pixel; larger ones leave the tile a border.
    const qreal margin = size <= 24 ? 0.0 : size * 0.08;
    p.translate(margin, margin);
    drawBird(p, size - 2 * margin);
    return image;
}

QImage harmonetteIcon(int size)
{
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    tile(p, size, QColor(0x3A, 0x46, 0x8A), QColor(0x3A, 0x1E, 0x5A));
    if (size < 48) {
        const qreal margin = size <= 24 ? 1.0 : size * 0.08;
        p.translate(margin, margin);
        drawFace(p, size - 2 * margin);
        return image;
    }
    // Room for the choir's notes around a slightly smaller face.
    const qreal face = size * 0.70;
    p.save();
    p.translate(size * 0.08, size * 0.24);
    drawFace(p, face);
    p.restore();
    note(p, QPointF(size * 0.70, size * 0.30), size * 0.24, QColor(0xF5, 0xC8, 0x4C));
    note(p, QPointF(size * 0.84, size * 0.46), size * 0.20, QColor(0x9F, 0xD3, 0xFF));
    return image;
}

bool writeAll(const QDir& root, const QString& name, QImage (*draw)(int))
{
    bool ok = true;
    for (const int size : kSizes) {
        const QString dir = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        ok = root.mkpath(dir) &&
             draw(size).save(root.filePath(dir + QLatin1Char('/') + name + QLatin1String(".png"))) && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    bool ok = writeAll(root, QStringLiteral("org.example.tweetle"), tweetleIcon);
    ok = writeAll(root, QStringLiteral("org.example.harmonette"), harmonetteIcon) && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write the icons under %s\n", argv[1]);
    return ok ? 0 : 1;
}
