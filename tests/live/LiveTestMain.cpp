// GoogleTest entry for the live-loop tests: a QCoreApplication, so that the
// devices' completions can be posted and delivered; no display.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
