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

#if defined(__GLIBC__) && defined(__linux__) && !defined(YV_TEAR_DOWN_AT_EXIT)
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace {
// The model of a large program is hundreds of thousands of small blocks taken from the top of
// the heap one after the other, and most of a run went into the page faults of touching each
// new page of it. The heap's first stretch is grown at once and marked for huge pages, so
// that it is faulted in a few large pages; nothing of it is touched, and so counted as used,
// until the compiler takes it. Kept for the whole run: ycc ends when it is done.
void prepareHeap()
{
    constexpr std::size_t Stretch = std::size_t(256) << 20;
    constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;
    mallopt(M_TRIM_THRESHOLD, int(2 * Stretch));
    mallopt(M_MMAP_THRESHOLD, int(2 * Stretch));
    void* block = std::malloc(Stretch);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (!block)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + HugePage - 1) & ~(HugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + Stretch) & ~(HugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(block);
}
} // namespace
#else
namespace {
void prepareHeap() {}
} // namespace
#endif

int main(int argc, char* argv[])
{
    prepareHeap();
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
