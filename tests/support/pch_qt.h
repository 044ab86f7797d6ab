// The tests' common headers plus the Qt ones of the window and device tests.
#include "tests/support/pch_plain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
