// GoogleTest entry for tweetle's window and loop tests: a QApplication on the
// offscreen platform so that the window can be created, shown and grabbed.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
