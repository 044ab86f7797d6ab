// GoogleTest entry for the file, mixer and shell stand-ins: a QCoreApplication
// so that started programs report back through the event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
