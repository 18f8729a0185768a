// Linked into every test executable that yv_add_qtest registers with ISOLATE or PROCESSES. Before
// anything of the test runs, it makes sure the process is in the private network namespace that
// tests/isolate made for it (tests/isolate names it in YV_ISOLATED_NETWORK); started in any other
// way, by hand included, the test starts itself again under tests/isolate, so that no runtime it
// starts, and no port it binds, is ever on the host's network. Where that cannot be done it ends
// with one line naming the command to use.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string linkTarget(const char* path)
{
    char target[512];
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

// glibc calls the functions of .init_array with the program's arguments.
__attribute__((constructor)) void runIsolated(int argc, char** argv, char**)
{
    const std::string network = linkTarget("/proc/self/ns/net");
    const char* isolated = std::getenv("YV_ISOLATED_NETWORK");
    if (isolated && !network.empty() && network == isolated)
        return;
    const std::string self = linkTarget("/proc/self/exe");
    const char* isolate = YV_ISOLATE_PATH;
    const char* option = YV_ISOLATE_PROCESSES ? "--processes " : "";
    if (!self.empty() && argc > 0 && argv) {
        std::vector<char*> arguments{const_cast<char*>(isolate)};
        if (YV_ISOLATE_PROCESSES)
            arguments.push_back(const_cast<char*>("--processes"));
        arguments.push_back(const_cast<char*>(self.c_str()));
        for (int i = 1; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        std::fprintf(stderr, "%s: not in the private network of tests/isolate: starting again as %s %s%s\n",
                     self.c_str(), isolate, option, self.c_str());
        std::fflush(stderr);
        ::execv(isolate, arguments.data());
    }
    std::fprintf(stderr, "%s: refused outside the private network of tests/isolate; run it as %s %s%s\n",
                 self.empty() ? "test" : self.c_str(), isolate, option, self.empty() ? "TEST" : self.c_str());
    std::_Exit(125);
}

} // namespace
