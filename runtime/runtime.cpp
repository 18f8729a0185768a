#include "runtime.h"

#include "mainapplication.h"

#include "devices/devicemanager.h"
#include "host/execmanager.h"
#include "host/messagehandler.h"
#include "host/programreplacement.h"
#include "host/settingmanager.h"
#include "interpreter/ast.h"
#include "interpreter/networkpeers.h"
#include "interpreter/storagemanager.h"
#include "link/networkmanager.h"
#include "link/uploadaction.h"
#include "model/objectpool.h"
#include "model/postedevents.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// The C library's own default; fixing it keeps it from growing with the largest block freed.
constexpr int TrimThreshold = 128 * 1024;

// The C library gives every new thread an arena of its own, up to eight per core. A storm of
// link connections, each in its thread, would leave dozens of arenas behind, each keeping a
// few hundred KiB after a trim; one per core is enough to keep the threads from waiting for
// each other.
//
// What a storm frees in those arenas must also reach the system again. A trim gives back the
// free pages inside each arena but never the free end of an arena that is not the main one:
// only a free that merges into that end shrinks it, and only above the trim threshold, which
// otherwise rises by itself as large blocks come and go; so it is fixed. The fast lists stay:
// without them every small free past the thread's own cache takes its arena's lock, and in a
// storm of a thousand connections those waits reached the main thread (gaps of 150-250 ms
// between mainline passes), for at most a few MiB less kept after the storm.
//
// The environment still decides where it says anything: MALLOC_ARENA_MAX, GLIBC_TUNABLES,
// MALLOC_TRIM_THRESHOLD_.
void tuneMalloc()
{
#ifdef __GLIBC__
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, std::max(2, QThread::idealThreadCount()));
    if (!qEnvironmentVariableIsSet("GLIBC_TUNABLES") && !qEnvironmentVariableIsSet("MALLOC_TRIM_THRESHOLD_"))
        mallopt(M_TRIM_THRESHOLD, TrimThreshold);
#endif
}

// Only a reboot, restart or stop request ends the process; a plain quit just runs the loop again.
int runMainLoop(MainApplication& app)
{
    SettingManager* settings = SettingManager::instance();
    int result = 0;
    do {
        result = app.exec();
    } while (!settings->rebootRequested() && !settings->restartRequested() && !settings->stopRequested());
    return result;
}

// Nothing pooled may outlive its pool: a pool that dies runs the destructors of what is left,
// and an owner deleting the same object later would free it twice.
void releasePooledObjects()
{
    // Pending waits hold copies of program values.
    DeviceManager::instance()->cancelAllWaits();
    if (AST* ast = AST::instance()) {
        // With the context go its values, records and the input still posted to it.
        delete ast;
        AST::setInstance(nullptr);
    }
    // Pooled input posted to any other receiver of this thread would otherwise be deleted by
    // the application, after its pool.
    for (int type :
         {PostedEventType::ButtonPressed, PostedEventType::ButtonReleased, PostedEventType::LevelChange})
        QCoreApplication::removePostedEvents(nullptr, type);
}
} // namespace

int runRuntime(int argc, char** argv, const std::function<void()>& afterStartUp)
{
    tuneMalloc();
    qInstallMessageHandler(runtimeMessageHandler);
    // Qt's own event dispatcher: every link connection runs an event loop of its own, and
    // with hundreds of them it wakes threads at a lower cost than glib's.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    ObjectPools::create();
    auto app = std::make_unique<MainApplication>(argc, argv);
    if (afterStartUp)
        afterStartUp();

    const int result = runMainLoop(*app);
    // The exit steps delete what a signal's end would reach.
    app->stopTakingSignals();

    // The kept values of the last pass go to their writer now, and are written while the peers
    // are told; the context waits for them when it goes. One-shot sends not made yet are given
    // up, a device that does not answer holds no end, and a web package being unpacked is left
    // for the next start.
    UploadAction::stopUnpacking();
    if (AST* ast = AST::instance()) {
        ast->networkPeers()->endSends();
        ast->storageManager()->flush();
    }
    SettingManager* settings = SettingManager::instance();
    DeviceManager* devices = DeviceManager::instance();
    if (settings->rebootRequested()) {
        devices->sendExitFrame();
        settings->rebootPlatform();
    }
    devices->sendExitFrame();
    // The link's threads are joined before the program goes, so that nothing posts to it any
    // more.
    NetworkManager::shutdown();
    devices->stopWorkerThread();
    releasePooledObjects();
    // The program and its last writes are gone: a program upload accepted meanwhile takes the
    // old values with it now, whatever ended the runtime.
    ProgramReplacement::complete();
    ObjectPools::destroy();
    // The end's own measure of its bound: what follows holds nothing that waits on a peer.
    if (const qint64 took = ExecManager::sinceEndOrdered(); took >= 0)
        qDebug().noquote() << QCoreApplication::translate("MainApplication",
                                                          "Ended in order %1 ms after the order")
                                  .arg(took);
    reportUnwrittenConsoleLines();
    app.reset();
    return result;
}
