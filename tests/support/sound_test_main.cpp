#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// The sound library's tests need Qt Core only: no display, no sound card.
int main(int argc, char** argv)
{
    if (!std::getenv("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "disk");
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
