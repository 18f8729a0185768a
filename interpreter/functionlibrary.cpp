// Where the built-in library's factory is installed.
#include "functionlibrary.h"

#include <atomic>

namespace {
std::atomic<FunctionLibrary::Factory> g_factory{nullptr};
} // namespace

void FunctionLibrary::setFactory(Factory factory)
{
    g_factory.store(factory);
}

FunctionLibrary::Factory FunctionLibrary::factory()
{
    return g_factory.load();
}
