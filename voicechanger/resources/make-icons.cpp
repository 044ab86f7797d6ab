// Draws the program's two icons: a small singing bird with a note.
// Build and run with make-icons.sh; the PNGs it writes are committed.

#include "voicechanger/resources/bird.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

QImage birdImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawBird(p, size);
    p.end();
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool ok = birdImage(32).save(dir + QStringLiteral("/icon107.png")) &&
                    birdImage(16).save(dir + QStringLiteral("/icon108.png"));
    if (!ok)
        std::fprintf(stderr, "cannot write the icons into %s\n", qPrintable(dir));
    return ok ? 0 : 1;
}
