// A library preloaded into a process under test that makes chosen file operations fail: the
// Nth open, read, write, sync, rename, link or close of the files whose name is given fails with
// the error given (or writes or reads half), or, with a delay, is only slow, or is held until
// the test lets it go. See tests/common/faultfs.h for the settings.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
// The order is tied to the name tables in readSettings and logFault, which are indexed by these
// values. OpNone must stay last: it bounds the search for a name and stands for a library that
// lets every call through.
enum Op { OpOpen, OpRead, OpWrite, OpSync, OpRename, OpLink, OpClose, OpNone };

struct Settings
{
    // Empty switches the library off. Otherwise it is the start of a base name or, with a slash in
    // it, the end of a path.
    char file[512] = {};
    bool fileIsPath = false;
    Op op = OpNone;
    // Matching calls are numbered from 1. With nth 3 and times 2, matches 3 and 4 are hit; times
    // of zero or less means every match from nth on.
    long nth = 1;
    long times = 1;
    int error = EIO;
    bool shortCount = false;
    // When set, calls match only while a file exists at this path, so a test can arm and disarm
    // the fault while the process runs.
    char switchPath[512] = {};
    char logPath[512] = {};
    // A slow disk: a matching call waits this long and then goes on, instead of failing.
    long delayMs = 0;
    // A disk held by the test: a matching call waits until the switch file is gone, then goes on.
    bool hold = false;
};

Settings settings;
pthread_once_t once = PTHREAD_ONCE_INIT;
// Shared by all threads and never reset. Only calls that pass the operation, name and switch tests
// are counted.
std::atomic<long> matched{0};

const int FdSlots = 65536;
// Indexed by descriptor and guarded by fdLock. Each entry is a strdup copy owned by the table, or
// null when the path is unknown.
char* fdPaths[FdSlots];
pthread_mutex_t fdLock = PTHREAD_MUTEX_INITIALIZER;

// RTLD_NEXT looks past this library to the next definition of the name. A plain call would land in
// the wrapper defined here and recurse.
template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// An unset variable leaves the target as it was; a value too long for it is cut to size - 1
// characters.
void copyEnv(char* to, size_t size, const char* name)
{
    const char* value = getenv(name);
    if (value)
        snprintf(to, size, "%s", value);
}

// Runs once, through current(). An unknown operation name leaves OpNone, so nothing fails, and an
// unknown error name leaves EIO.
void readSettings()
{
    copyEnv(settings.file, sizeof settings.file, "YVFAULT_FILE");
    settings.fileIsPath = strchr(settings.file, '/') != nullptr;
    const char* op = getenv("YVFAULT_OP");
    static const char* const ops[] = {"open", "read", "write", "fsync", "rename", "link", "close"};
    for (int i = 0; op && i < OpNone; ++i) {
        if (strcmp(op, ops[i]) == 0)
            settings.op = Op(i);
    }
    if (const char* nth = getenv("YVFAULT_NTH"))
        settings.nth = atol(nth);
    if (const char* times = getenv("YVFAULT_TIMES"))
        settings.times = atol(times);
    if (const char* error = getenv("YVFAULT_ERRNO")) {
        static const struct
        {
            const char* name;
            int code;
        } errors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EMFILE", EMFILE},
                      {"EACCES", EACCES}, {"EROFS", EROFS},   {"EDQUOT", EDQUOT}};
        // SHORT is not in the error table, so the error stays EIO. Only read and write halve their
        // count; the other operations fail with EIO.
        settings.shortCount = strcmp(error, "SHORT") == 0;
        for (const auto& known : errors) {
            if (strcmp(error, known.name) == 0)
                settings.error = known.code;
        }
    }
    copyEnv(settings.switchPath, sizeof settings.switchPath, "YVFAULT_SWITCH");
    copyEnv(settings.logPath, sizeof settings.logPath, "YVFAULT_LOG");
    if (const char* delay = getenv("YVFAULT_DELAY_MS"))
        settings.delayMs = atol(delay);
    // Holding needs a switch file, since its removal is what releases the waiting call.
    settings.hold = getenv("YVFAULT_HOLD") != nullptr && settings.switchPath[0];
    // An empty name is a prefix of every base name and would match every file, so the operation is
    // turned off instead.
    if (!settings.file[0])
        settings.op = OpNone;
}

// Settings must be reached through here, so that whichever thread comes first fills them and the
// others wait until they are complete. Later changes to the environment have no effect.
const Settings& current()
{
    pthread_once(&once, readSettings);
    return settings;
}

bool nameMatches(const char* path)
{
    if (!path)
        return false;
    const Settings& s = current();
    if (s.fileIsPath) {
        // The length test keeps the comparison from starting before the beginning of a shorter
        // path.
        const size_t length = strlen(path), wanted = strlen(s.file);
        return length >= wanted && strcmp(path + length - wanted, s.file) == 0;
    }
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    // The runtime's temporaries are hidden names of their target's (".NAME.yelvant-new-XXXXXX"):
    // a prefix NAME takes them in, as it takes NAME itself.
    if (base[0] == '.' && s.file[0] != '.' && strncmp(base + 1, s.file, strlen(s.file)) == 0)
        return true;
    return strncmp(base, s.file, strlen(s.file)) == 0;
}

const char* errorName(int code)
{
    switch (code) {
    case EIO:
        return "EIO";
    case ENOSPC:
        return "ENOSPC";
    case EMFILE:
        return "EMFILE";
    case EACCES:
        return "EACCES";
    case EROFS:
        return "EROFS";
    case EDQUOT:
        return "EDQUOT";
    default:
        return "E?";
    }
}

// Appends one line for a hit, such as "write /tmp/a.db ENOSPC #3", where the number is the match
// count. Without a log path it does nothing.
void logFault(Op op, const char* path, long count)
{
    const Settings& s = current();
    if (!s.logPath[0])
        return;
    static const char* const ops[] = {"open", "read", "write", "fsync", "rename", "link", "close"};
    char line[1200];
    const int length = snprintf(line, sizeof line, "%s %s %s #%ld\n", ops[op], path ? path : "?",
                                s.shortCount ? "SHORT" : errorName(s.error), count);
    // The log goes through the real functions: the wrappers would pass the log's own calls to
    // shouldFail, which could count them and come back here.
    static auto realOpen = real<int (*)(const char*, int, ...)>("open");
    static auto realWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
    static auto realClose = real<int (*)(int)>("close");
    const int fd = realOpen(s.logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (realWrite(fd, line, size_t(length > 0 ? length : 0)) < 0) {
        // Nothing to be done: the test sees the fault missing from its log.
    }
    realClose(fd);
}

// Whether this call, an operation of `op` on `path`, is one that fails.
bool shouldFail(Op op, const char* path)
{
    const Settings& s = current();
    if (s.op != op || !nameMatches(path))
        return false;
    // Tested before the count goes up, so calls made while the switch file is absent do not use up
    // nth.
    if (s.switchPath[0] && access(s.switchPath, F_OK) != 0)
        return false;
    // The atomic increment gives each matching call its own number, even when threads race.
    const long count = ++matched;
    // With nth 2 and times 3, counts 2, 3 and 4 go on from here, while 1 and 5 return false.
    if (count < s.nth || (s.times > 0 && count >= s.nth + s.times))
        return false;
    logFault(op, path, count);
    // The file is polled every 10 ms with no lock held, so other threads keep working. Returning
    // false makes the caller go on to the real call. A hold takes precedence over a delay.
    if (s.hold) {
        while (access(s.switchPath, F_OK) == 0)
            usleep(10000);
        return false;
    }
    if (s.delayMs > 0) {
        usleep(useconds_t(s.delayMs) * 1000);
        return false;
    }
    return true;
}

// Replaces any path left from an earlier use of the same number. A failed open returns at once,
// which leaves the errno of the real call untouched.
void notePath(int fd, const char* path)
{
    if (fd < 0 || fd >= FdSlots || !path)
        return;
    pthread_mutex_lock(&fdLock);
    free(fdPaths[fd]);
    fdPaths[fd] = strdup(path);
    pthread_mutex_unlock(&fdLock);
}

// Copies the path an open descriptor was opened by into `to` (empty when unknown).
void pathOf(int fd, char* to, size_t size)
{
    to[0] = 0;
    if (fd < 0 || fd >= FdSlots)
        return;
    // The string is copied under the lock because another thread may free it in forget or
    // notePath.
    pthread_mutex_lock(&fdLock);
    if (fdPaths[fd])
        snprintf(to, size, "%s", fdPaths[fd]);
    pthread_mutex_unlock(&fdLock);
}

void forget(int fd)
{
    if (fd < 0 || fd >= FdSlots)
        return;
    pthread_mutex_lock(&fdLock);
    free(fdPaths[fd]);
    fdPaths[fd] = nullptr;
    pthread_mutex_unlock(&fdLock);
}

bool takesMode(int flags)
{
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a mere non-zero test
    // would also take in a plain O_DIRECTORY open and read an argument that was not passed.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

template <typename Open> int openChecked(const char* name, const char* path, int flags, mode_t mode)
{
    // The fault comes before the real open, so a failed call neither creates nor truncates the
    // file.
    if (shouldFail(OpOpen, path)) {
        errno = current().error;
        return -1;
    }
    static auto realOpen = real<Open>(name);
    const int fd = realOpen(path, flags, mode);
    notePath(fd, path);
    return fd;
}

template <typename OpenAt>
int openAtChecked(const char* name, int dirfd, const char* path, int flags, mode_t mode)
{
    // The path is matched as the caller gave it, not resolved against dirfd.
    if (shouldFail(OpOpen, path)) {
        errno = current().error;
        return -1;
    }
    static auto realOpenAt = real<OpenAt>(name);
    const int fd = realOpenAt(dirfd, path, flags, mode);
    notePath(fd, path);
    return fd;
}

template <typename Sync> int syncChecked(const char* name, int fd)
{
    char path[1024];
    pathOf(fd, path, sizeof path);
    // An unknown descriptor gives an empty path, which matches no configured name, so it is never
    // counted.
    if (shouldFail(OpSync, path)) {
        errno = current().error;
        return -1;
    }
    static auto realSync = real<Sync>(name);
    return realSync(fd);
}
} // namespace

// Declares `mode`, the mode argument of an open call: there only when the flags create a file.
#define READ_OPEN_MODE(flags)                                                                      \
    mode_t mode = 0;                                                                               \
    if (takesMode(flags)) {                                                                        \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = mode_t(va_arg(args, int));                                                          \
        va_end(args);                                                                              \
    }

extern "C" {
int open(const char* path, int flags, ...)
{
    READ_OPEN_MODE(flags)
    return openChecked<int (*)(const char*, int, ...)>("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    READ_OPEN_MODE(flags)
    return openChecked<int (*)(const char*, int, ...)>("open64", path, flags, mode);
}

// Fortified glibc headers call this entry for an open without a mode argument, so it must be
// covered too; the mode passed on is 0.
int __open_2(const char* path, int flags)
{
    return openChecked<int (*)(const char*, int, ...)>("open", path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    return openChecked<int (*)(const char*, int, ...)>("open64", path, flags, 0);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    READ_OPEN_MODE(flags)
    return openAtChecked<int (*)(int, const char*, int, ...)>("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    READ_OPEN_MODE(flags)
    return openAtChecked<int (*)(int, const char*, int, ...)>("openat64", dirfd, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static auto realRead = real<ssize_t (*)(int, void*, size_t)>("read");
    char path[1024];
    pathOf(fd, path, sizeof path);
    // Descriptors with no noted path, such as sockets and pipes, skip the fault test.
    if (path[0] && shouldFail(OpRead, path)) {
        if (!current().shortCount) {
            errno = current().error;
            return -1;
        }
        // A count of 9 becomes 4, but 1 stays 1: a read of zero bytes would look like the end of
        // the file.
        count = count > 1 ? count / 2 : count;
    }
    return realRead(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    static auto realWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
    char path[1024];
    pathOf(fd, path, sizeof path);
    if (path[0] && shouldFail(OpWrite, path)) {
        if (!current().shortCount) {
            errno = current().error;
            return -1;
        }
        // The first half really reaches the file and the caller gets the short count, as with a
        // partial write; a single byte is written whole.
        count = count > 1 ? count / 2 : count;
    }
    return realWrite(fd, buffer, count);
}

int fsync(int fd)
{
    return syncChecked<int (*)(int)>("fsync", fd);
}

int fdatasync(int fd)
{
    // Counted as the same operation as fsync, so a setting of "fsync" covers this call and they
    // share one numbering.
    return syncChecked<int (*)(int)>("fdatasync", fd);
}

int syncfs(int fd)
{
    return syncChecked<int (*)(int)>("syncfs", fd);
}

int rename(const char* from, const char* to)
{
    // Either name can bring the fault. The real rename is then not made, and both names stay as
    // they were.
    if (shouldFail(OpRename, from) || shouldFail(OpRename, to)) {
        errno = current().error;
        return -1;
    }
    static auto realRename = real<int (*)(const char*, const char*)>("rename");
    return realRename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    // The directory descriptors play no part in matching; names are compared as given.
    if (shouldFail(OpRename, from) || shouldFail(OpRename, to)) {
        errno = current().error;
        return -1;
    }
    static auto realRenameAt = real<int (*)(int, const char*, int, const char*)>("renameat");
    return realRenameAt(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    if (shouldFail(OpRename, from) || shouldFail(OpRename, to)) {
        errno = current().error;
        return -1;
    }
    static auto realRenameAt2 = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return realRenameAt2(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to)
{
    // A fault on either name returns before the real call, so no new link appears.
    if (shouldFail(OpLink, from) || shouldFail(OpLink, to)) {
        errno = current().error;
        return -1;
    }
    static auto realLink = real<int (*)(const char*, const char*)>("link");
    return realLink(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    if (shouldFail(OpLink, from) || shouldFail(OpLink, to)) {
        errno = current().error;
        return -1;
    }
    static auto realLinkAt = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return realLinkAt(fromDir, from, toDir, to, flags);
}

int close(int fd)
{
    static auto realClose = real<int (*)(int)>("close");
    char path[1024];
    // The path must be copied before forget frees it, as the fault test after the close still
    // needs it.
    pathOf(fd, path, sizeof path);
    // Done before the real close: once the number is free, another thread's open may get it and
    // note a path, which a later forget would erase.
    forget(fd);
    const int result = realClose(fd);
    // The descriptor is gone either way, as close(2) leaves it on Linux.
    if (result == 0 && path[0] && shouldFail(OpClose, path)) {
        // Only a close that really succeeded is turned into a failure; a genuine error is returned
        // with its own errno and is not counted.
        errno = current().error;
        return -1;
    }
    return result;
}
} // extern "C"
