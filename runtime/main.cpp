/*
 * Hands the whole process to runRuntime; its result becomes the exit code.
 */
#include "runtime/runtime.h"

int main(int argc, char** argv)
{
    return runRuntime(argc, argv);
}
