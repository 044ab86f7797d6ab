#pragma once
// tweetle's singing bird, shared by the window icons and the desktop icons.

#include <QColor>
#include <QPainter>
#include <QPainterPath>

// Draws the bird with its note into a `size` square at the painter's origin;
// the drawing is made on a 32-unit grid and scaled.
inline void drawBird(QPainter& p, qreal size)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    // Note behind the bird's head.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 60, 160));
    p.drawEllipse(QRectF(23.0, 5.0, 5.0, 3.8));
    p.setPen(QPen(QColor(30, 60, 160), 1.6));
    p.drawLine(QPointF(27.4, 6.8), QPointF(27.4, 0.8));
    p.drawLine(QPointF(27.4, 1.0), QPointF(31.0, 3.0));

    // Body.
    p.setPen(QPen(QColor(150, 100, 0), 1.0));
    p.setBrush(QColor(255, 205, 30));
    p.drawEllipse(QRectF(3.5, 12.5, 20.0, 16.0));
    // Head.
    p.drawEllipse(QRectF(10.5, 6.0, 12.0, 12.0));
    // Wing.
    QPainterPath wing;
    wing.moveTo(6.0, 19.0);
    wing.quadTo(12.0, 16.0, 16.0, 22.0);
    wing.quadTo(10.0, 26.0, 6.0, 19.0);
    p.setBrush(QColor(235, 160, 0));
    p.drawPath(wing);
    // Open beak, singing.
    p.setPen(QPen(QColor(170, 70, 0), 0.8));
    p.setBrush(QColor(255, 120, 20));
    QPainterPath upper;
    upper.moveTo(21.5, 10.5);
    upper.lineTo(28.5, 11.5);
    upper.lineTo(22.0, 12.8);
    upper.closeSubpath();
    p.drawPath(upper);
    QPainterPath lower;
    lower.moveTo(22.0, 13.6);
    lower.lineTo(27.5, 15.5);
    lower.lineTo(21.0, 15.2);
    lower.closeSubpath();
    p.drawPath(lower);
    // Eye.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(16.8, 9.0, 2.6, 2.6));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(17.9, 9.5, 0.9, 0.9));
    // Feet.
    p.setPen(QPen(QColor(170, 70, 0), 1.2));
    p.drawLine(QPointF(11.0, 28.0), QPointF(10.0, 31.0));
    p.drawLine(QPointF(15.0, 28.0), QPointF(16.0, 31.0));
    p.restore();
}
