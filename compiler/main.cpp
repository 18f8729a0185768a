#include "compiler/compilerdriver.h"
#include "model/objectpool.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#define YV_TEAR_DOWN_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YV_TEAR_DOWN_AT_EXIT 1
#endif
#endif

int main(int argc, char* argv[])
{
    // The shared program model takes its values and event records from the pools, so they
    // come first and go last, after the application has taken the context with it.
    ObjectPools::create();
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        CompilerDriver driver(&application);
#ifndef YV_TEAR_DOWN_AT_EXIT
        // Once the program object is written nothing is left to do but free the program
        // model, node by node, which takes a tenth of the run of a large program: the process
        // hands its memory back at once. Sanitizer builds still free it all, for their leak
        // check.
        driver.setFreeModelWhenWritten(false);
#endif
        status = driver.run(QCoreApplication::arguments());
#ifndef YV_TEAR_DOWN_AT_EXIT
        if (status == 0) {
            std::cout.flush();
            std::fflush(nullptr);
            std::_Exit(status);
        }
#endif
    }
    ObjectPools::destroy();
    return status;
}
