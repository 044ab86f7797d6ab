// Draws harmonette's pictures into the directory given as the first argument:
//   background.png 285x223, face.png 100x100 (transparent), about.png 225x220,
//   sing.png and stop.png 32x16 (two 16x16 glyphs: enabled, disabled).
// The PNGs are committed; rebuild them with the harmonette_assets target:
//   QT_QPA_PLATFORM=offscreen build/chorus/harmonette_assets chorus/resources

#include "chorus/resources/face.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// QColor is a plain value, so it can be built before main creates the application object.
const QColor kSilver(0xC0, 0xC0, 0xC0);

// The size is in pixels, not points, so the text fills the same part of these fixed-size images
// whatever resolution the platform reports. Where DejaVu Sans is not installed, Qt substitutes
// another family and the drawn text changes with it.
QFont sans(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// `at` is the left end of the text baseline, so the glyph rises above it rather than hanging
// below. The fraction of `size` is dropped, and the font and pen stay changed afterwards, so
// callers set their own again before further text.
void note(QPainter& p, QPointF at, qreal size, QColor colour)
{
    p.setFont(sans(static_cast<int>(size)));
    p.setPen(colour);
    p.drawText(at, QString(QChar(0x266A)));
}

void notes(QPainter& p, QPointF at, qreal size, QColor colour)
{
    p.setFont(sans(static_cast<int>(size)));
    p.setPen(colour);
    p.drawText(at, QString(QChar(0x266B)));
}

// A new QImage holds uninitialised pixels, so the opaque gradient goes over the whole picture
// first. The later layers are mostly translucent white and take their tint from it.
QImage background()
{
    QImage img(285, 223, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 223);
    sky.setColorAt(0.0, QColor(0x18, 0x22, 0x4A));
    sky.setColorAt(0.8, QColor(0x3A, 0x1E, 0x5A));
    sky.setColorAt(1.0, QColor(0x2A, 0x14, 0x40));
    p.fillRect(img.rect(), sky);

    // A faint stave behind the title.
    p.setPen(QPen(QColor(255, 255, 255, 38), 1));
    // The lines lie at y = 96.5, 105.5, 114.5, 123.5 and 132.5. The half pixel centres a one-pixel
    // pen on a pixel row; at whole coordinates antialiasing would smear it over two.
    for (int i = 0; i < 5; ++i)
        p.drawLine(QPointF(158, 96.5 + 9 * i), QPointF(285, 96.5 + 9 * i));

    // Lanes behind the four sliders and their switches.
    for (int n = 0; n < 4; ++n) {
        // The lanes start at x = 2, 42, 82 and 122. The last outline ends at 149.5, clear of the
        // title column that begins at 160.
        const qreal x = 40 * n + 2;
        QLinearGradient lane(x, 0, x + 28, 0);
        lane.setColorAt(0.0, QColor(255, 255, 255, 18));
        lane.setColorAt(0.5, QColor(255, 255, 255, 40));
        lane.setColorAt(1.0, QColor(255, 255, 255, 18));
        p.setPen(QPen(QColor(255, 255, 255, 60), 1));
        p.setBrush(lane);
        // The outline runs down to y = 188.5, below the top of the button strip at 186. The strip
        // is painted later and hides that lower edge, so the lanes seem to run into it.
        p.drawRoundedRect(QRectF(x + 0.5, 37.5, 27, 151), 6, 6);
        p.setFont(sans(9, true));
        p.setPen(QColor(255, 255, 255, 150));
        p.drawText(QRectF(x, 8, 28, 24), Qt::AlignCenter, QString::number(n + 1));
    }

    // Title art where the level panel opens while singing.
    p.setFont(sans(16, true));
    // The shadow must come before the gold title, which is drawn over it one pixel further left
    // and two higher.
    p.setPen(QColor(0, 0, 0, 140));
    p.drawText(QRectF(161, 54, 124, 30), Qt::AlignCenter, QStringLiteral("Harmonette"));
    QLinearGradient gold(0, 56, 0, 80);
    gold.setColorAt(0.0, QColor(0xFF, 0xF1, 0xB8));
    gold.setColorAt(1.0, QColor(0xE8, 0xB0, 0x30));
    // Text is painted with the pen, so the gradient has to be the pen's brush. Its coordinates are
    // those of the image, not of the text box: the shading runs from y = 56 to 80 within a box
    // from 52 to 82.
    p.setPen(QPen(QBrush(gold), 1));
    p.drawText(QRectF(160, 52, 124, 30), Qt::AlignCenter, QStringLiteral("Harmonette"));
    p.setFont(sans(9));
    p.setPen(kSilver);
    p.drawText(QRectF(160, 78, 124, 14), Qt::AlignCenter, QStringLiteral("four-voice chorus"));
    note(p, QPointF(176, 134), 22, QColor(0xF5, 0xC8, 0x4C, 220));
    notes(p, QPointF(214, 125), 26, QColor(0x9F, 0xD3, 0xFF, 220));
    note(p, QPointF(254, 139), 20, QColor(0xF2, 0x8A, 0xB0, 220));
    p.setFont(sans(8));
    p.setPen(QColor(255, 255, 255, 120));
    p.drawText(QRectF(160, 150, 124, 14), Qt::AlignCenter, QStringLiteral("tick a voice, then Sing"));

    // Button strip.
    QLinearGradient strip(0, 186, 0, 223);
    strip.setColorAt(0.0, QColor(0x9A, 0x9A, 0xA8));
    strip.setColorAt(1.0, QColor(0x70, 0x70, 0x80));
    p.fillRect(QRectF(0, 186, 285, 37), strip);
    p.setPen(QColor(0xE8, 0xE8, 0xF0));
    p.drawLine(QPointF(0, 186.5), QPointF(285, 186.5));
    return img;
}

// The image needs an alpha channel and a transparent fill, because drawFace leaves the corners
// outside the head untouched.
QImage face()
{
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    drawFace(p, 100);
    return img;
}

QImage about()
{
    QImage img(225, 220, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 220);
    sky.setColorAt(0.0, QColor(0x10, 0x18, 0x38));
    sky.setColorAt(1.0, QColor(0x3A, 0x1E, 0x5A));
    p.fillRect(img.rect(), sky);

    p.setFont(sans(10, true));
    p.setPen(kSilver);
    p.drawText(QRectF(8, 25, 78, 19), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("Homepage:"));

    // Title.
    p.setFont(sans(28, true));
    p.setPen(QColor(0, 0, 0, 150));
    // As in the background, the shadow goes first, here two pixels right and down of the title.
    // Both boxes are 225 wide, so the centring shifts by exactly that offset.
    p.drawText(QRectF(2, 58, 225, 40), Qt::AlignCenter, QStringLiteral("Harmonette"));
    QLinearGradient gold(0, 62, 0, 92);
    gold.setColorAt(0.0, QColor(0xFF, 0xF1, 0xB8));
    gold.setColorAt(1.0, QColor(0xE8, 0xB0, 0x30));
    p.setPen(QPen(QBrush(gold), 1));
    p.drawText(QRectF(0, 56, 225, 40), Qt::AlignCenter, QStringLiteral("Harmonette"));
    p.setFont(sans(10));
    p.setPen(kSilver);
    p.drawText(QRectF(0, 94, 225, 16), Qt::AlignCenter, QStringLiteral("your voice as a four-voice choir"));

    // The choir: four faces of different widths, as the sliders make them.
    const int widths[4] = {24, 34, 44, 30};
    // Each face starts 14 pixels after the previous one ends: x = 18, 56, 104 and 162, with the
    // last ending at 192.
    qreal x = 18;
    for (const int w : widths) {
        p.save();
        p.translate(x, 118);
        // Only the width is scaled: 24 gives a factor of 0.6, so a 40-pixel face becomes 24 wide
        // and stays 40 high. The save and restore around it keep these transforms from adding up
        // over the faces.
        p.scale(w / 40.0, 1.0);
        drawFace(p, 40);
        p.restore();
        x += w + 14;
    }
    note(p, QPointF(8, 132), 18, QColor(0xF5, 0xC8, 0x4C, 220));
    notes(p, QPointF(198, 130), 20, QColor(0x9F, 0xD3, 0xFF, 220));

    p.setFont(sans(9));
    p.setPen(QColor(255, 255, 255, 170));
    p.drawText(QRectF(10, 180, 130, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Version 1.0"));
    p.drawText(QRectF(10, 194, 130, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Freeware"));
    return img;
}

// Two 16x16 images side by side: the glyph, then its greyed disabled look.
QImage glyphStrip(void (*draw)(QPainter&, bool enabled))
{
    QImage img(32, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, true);
    // The glyph functions draw in a square from 0 to 16, so moving the origin puts the second look
    // in the right half. Pen and brush carry over from the first call, so each function has to set
    // its own.
    p.translate(16, 0);
    draw(p, false);
    return img;
}

// `enabled` changes only the colours, so both looks have the same outline and the glyph does not
// shift when its state changes.
void drawSing(QPainter& p, bool enabled)
{
    // A note with a sound wave: start singing.
    const QColor ink = enabled ? QColor(0x1B, 0x7A, 0x2E) : QColor(0x80, 0x80, 0x80);
    const QColor light = enabled ? QColor(0x4C, 0xC2, 0x5C) : QColor(0xB0, 0xB0, 0xB0);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(light);
    p.drawEllipse(QRectF(1.5, 10, 6, 4.5));
    p.setPen(QPen(ink, 1.6));
    p.drawLine(QPointF(7, 12), QPointF(7, 2));
    p.drawLine(QPointF(7, 2), QPointF(10, 4));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 1.3));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at -60 and spanning 120 degrees gives a wave that opens to the left, even about y = 8.
    p.drawArc(QRectF(7, 4, 6, 8), -60 * 16, 120 * 16);
    p.drawArc(QRectF(6, 1.5, 9.5, 13), -60 * 16, 120 * 16);
}

void drawStop(QPainter& p, bool enabled)
{
    const QColor ink = enabled ? QColor(0x8A, 0x10, 0x10) : QColor(0x80, 0x80, 0x80);
    const QColor fill = enabled ? QColor(0xE0, 0x30, 0x30) : QColor(0xB0, 0xB0, 0xB0);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
}

}  // namespace

int main(int argc, char** argv)
{
    // Drawing text needs the application object, so it comes before any picture. It also removes
    // Qt's own options from argc and argv, which is why the arguments are checked only afterwards.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The directory must already exist; saving does not create it.
    bool ok = background().save(out.filePath(QStringLiteral("background.png")));
    // The save stands before `&& ok`, so the remaining pictures are still written after one has
    // failed, and the exit status reports the failure.
    ok = face().save(out.filePath(QStringLiteral("face.png"))) && ok;
    ok = about().save(out.filePath(QStringLiteral("about.png"))) && ok;
    ok = glyphStrip(drawSing).save(out.filePath(QStringLiteral("sing.png"))) && ok;
    ok = glyphStrip(drawStop).save(out.filePath(QStringLiteral("stop.png"))) && ok;
    return ok ? 0 : 1;
}
