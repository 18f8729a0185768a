#include "compiler/compilerdriver.h"
#include "model/objectpool.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    // The shared program model takes its values and event records from the pools, so they
    // come first and go last, after the application has taken the context with it.
    ObjectPools::create();
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        CompilerDriver driver(&application);
        status = driver.run(QCoreApplication::arguments());
    }
    ObjectPools::destroy();
    return status;
}
