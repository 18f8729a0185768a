// The quiet controller services and the slot where the runtime installs its own.
#include "controllerservices.h"

#include "model/basictype.h"

#include <atomic>

namespace {
// An instance of the base class itself, whose virtual bodies below are the defaults an override
// replaces. It has no fields, so callers on several threads share no state through it.
ControllerServices g_quiet;
// Null means that nothing is installed; current() turns it into the address of g_quiet.
std::atomic<ControllerServices*> g_installed{nullptr};
} // namespace

ControllerServices::~ControllerServices() = default;

ControllerServices* ControllerServices::current()
{
    // Loaded once into a local, so the test and the returned pointer agree even if install() runs
    // in between. The acquire pairs with the release in install(): a thread that sees the new
    // pointer also sees the object's construction before it.
    ControllerServices* installed = g_installed.load(std::memory_order_acquire);
    return installed ? installed : &g_quiet;
}

void ControllerServices::install(ControllerServices* services)
{
    // Only the pointer is swapped: the previous services are not deleted, and a pointer already
    // obtained from current() still refers to them.
    g_installed.store(services, std::memory_order_release);
}

int ControllerServices::systemNumber() const
{
    return 1;
}

bool ControllerServices::isStopping() const
{
    return false;
}

// Leaves isStopping() false, so a loop that tests it carries on after the request.
void ControllerServices::requestReboot() {}

void ControllerServices::setVirtualChannelCount(int, int) {}

void ControllerServices::setVirtualLevelCount(int, int) {}

void ControllerServices::sendDeviceCommand(const DeviceAddress&, const QByteArray&, bool) {}

void ControllerServices::sendString(const DeviceAddress&, const QByteArray&) {}

void ControllerServices::setLevel(const DeviceAddress&, int, int) {}

void ControllerServices::setLevels(const DeviceAddress&, const QVector<qint64>&, const QVector<qint64>&) {}

void ControllerServices::portAction(const DeviceAddress&, int, int) {}

int ControllerServices::localChannelState(const DeviceAddress&, int)
{
    return 0;
}

void ControllerServices::setRangeButtonStatus(int, int, int, int, int) {}

void ControllerServices::setListButtonStatus(int, int, int, const std::vector<qint32>&) {}

void ControllerServices::setRangeButtonStatusVals(int, const QVector<qint64>&, const QVector<qint64>&, int,
                                                  int)
{
}

// Answers at once, without the wait that a real query may involve.
bool ControllerServices::portStatus(const DeviceAddress&, int)
{
    return false;
}

bool ControllerServices::buttonStatus(int, int)
{
    return false;
}

QByteArray ControllerServices::buttonText(int, qint64, qint64)
{
    return QByteArray();
}

namespace {
// Both results are valid QVariants that differ in type: true gives an empty QByteArray, false a
// qlonglong 0.
QVariant emptyProperty(bool textProperty)
{
    return textProperty ? QVariant(QByteArray()) : QVariant(qlonglong(0));
}
} // namespace

QVariant ControllerServices::buttonProperty(int, qint64, const QByteArray&, bool textProperty)
{
    return emptyProperty(textProperty);
}

QVariant ControllerServices::buttonStateProperty(int, qint64, qint64, const QByteArray&, bool textProperty)
{
    return emptyProperty(textProperty);
}

QVariant ControllerServices::pageProperty(int, const QByteArray&, const QByteArray&, bool textProperty)
{
    return emptyProperty(textProperty);
}

// The value is dropped, so a later buttonProperty() still gives the empty answer.
void ControllerServices::setButtonProperty(int, const QVector<qint64>&, const QByteArray&, const QVariant&) {}

void ControllerServices::setButtonStateProperty(int, const QVector<qint64>&, const QByteArray&, int,
                                                const QVariant&)
{
}

void ControllerServices::setPageProperty(int, const QByteArray&, const QByteArray&, const QVariant&) {}

void ControllerServices::setContainerProperty(int, const QVector<qint64>&, const QByteArray&,
                                              const QByteArray&)
{
}

void ControllerServices::containerCall(int, const QVector<qint64>&, const QByteArray&, const QByteArray&) {}

void ControllerServices::cancelToItems() {}

void ControllerServices::addWait(const QString&, int, const QList<BasicType*>& globals,
                                 const QList<BasicType*>& locals, WaitStatement*)
{
    // The lists keep their now dangling pointers, so the caller must not touch the values
    // afterwards. A pointer present in both lists would be deleted twice. The wait statement is
    // neither run nor deleted.
    qDeleteAll(globals);
    qDeleteAll(locals);
}

// Nothing to look up, since addWait() above keeps no wait.
void ControllerServices::cancelWait(const QString&) {}

void ControllerServices::cancelAllWaits() {}
