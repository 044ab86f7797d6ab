#pragma once
// The singing face of harmonette, shared by the window's pictures and the
// desktop icons so that both show the same character.

#include <QColor>
#include <QPainter>
#include <QRadialGradient>

// A round singing face with closed eyes and an open mouth, centred in a
// `size` square; everything outside the head stays transparent.
inline void drawFace(QPainter& p, qreal size)
{
    const qreal s = size / 100.0;
    p.save();
    p.scale(s, s);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient skin(QPointF(40, 35), 60);
    skin.setColorAt(0.0, QColor(0xFF, 0xE9, 0x9A));
    skin.setColorAt(0.7, QColor(0xFC, 0xC8, 0x3C));
    skin.setColorAt(1.0, QColor(0xE0, 0x96, 0x1E));
    p.setPen(QPen(QColor(0x7A, 0x4A, 0x0A), 3));
    p.setBrush(skin);
    p.drawEllipse(QRectF(4, 4, 92, 92));
    // cheeks
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0x6D, 0x5B, 110));
    p.drawEllipse(QRectF(16, 52, 16, 10));
    p.drawEllipse(QRectF(68, 52, 16, 10));
    // closed, happy eyes
    p.setPen(QPen(QColor(0x3A, 0x22, 0x08), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(22, 32, 20, 16), 20 * 16, 140 * 16);
    p.drawArc(QRectF(58, 32, 20, 16), 20 * 16, 140 * 16);
    // eyebrows
    p.setPen(QPen(QColor(0x7A, 0x4A, 0x0A), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 24), QPointF(38, 21));
    p.drawLine(QPointF(62, 21), QPointF(76, 24));
    // singing mouth
    p.setPen(QPen(QColor(0x5A, 0x10, 0x10), 3));
    p.setBrush(QColor(0x9E, 0x1B, 0x22));
    p.drawEllipse(QRectF(38, 56, 24, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF0, 0x7A, 0x80));
    p.drawEllipse(QRectF(42, 72, 16, 11));
    p.restore();
}
