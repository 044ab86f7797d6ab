/*
 * Builds the fixed-size About dialog from a picture, an OK button and a read-only address line,
 * placed by pixel coordinates instead of a layout. The constructor registers the resources before
 * it loads the picture, and installs the event filter last, once Edit1 is set up. From then on
 * mouse releases on Edit1 reach Edit1Click through eventFilter.
 */
#include "chorus/about.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

// The picture lives in the library's resources, which a static library does
// not register by itself.
static void initAboutResources()
{
    static const bool registered = [] {
        // Q_INIT_RESOURCE cannot be used inside a namespace, hence a function at global scope; the
        // static local makes it run once.
        Q_INIT_RESOURCE(harmonette);
        return true;
    }();
    (void)registered;
}

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    initAboutResources();
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(225, 220);
    move(273, 120);
    setModal(true);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    // Created first so that its later siblings, the button and the address, are stacked above the
    // picture, which fills the window.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 225, 220);
    Image1->setPixmap(QPixmap(QStringLiteral(":/harmonette/about.png")));

    // Button1 closes with the Cancel result; QDialog's Esc does the same.
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(147, 183, 57, 25);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(88, 25, 128, 19);
    Edit1->setReadOnly(true);
    Edit1->setFrame(false);
    Edit1->setFocusPolicy(Qt::NoFocus);
    Edit1->setContextMenuPolicy(Qt::NoContextMenu);
    Edit1->setCursor(Qt::PointingHandCursor);
    QPalette p = Edit1->palette();
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Text, QColor(0xC0, 0xC0, 0xC0));
    Edit1->setPalette(p);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    f.setBold(true);
    Edit1->setFont(f);
    Edit1->setText(QString::fromLatin1(kHomepage));
    Edit1->setCursorPosition(0);
    Edit1->installEventFilter(this);
}

void TForm2::Edit1Click()
{ }

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    // QLineEdit has no clicked signal, so a mouse button's release stands in for one. The event
    // still goes on to QDialog.
    if (watched == Edit1 && event->type() == QEvent::MouseButtonRelease)
        Edit1Click();
    return QDialog::eventFilter(watched, event);
}
