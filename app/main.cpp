#include "app/CAppZEL.h"

int main(int argc, char** argv)
{
    CAppZEL app;
    return app.run(argc, argv);
}
