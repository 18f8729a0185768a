// timerbench: named waits and timelines under load, in one process with the real event loop
// and the real 100 ms and 10 ms timers; Lua 5.4 doing the same passes is the peer.
#include "luapeer.h"

#include "builtins/library.h"
#include "devices/devicemanager.h"
#include "devices/namedwaits.h"
#include "interpreter/ast.h"
#include "interpreter/timeline.h"
#include "model/array.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/node.h"
#include "model/nodetags.h"
#include "model/objectpool.h"
#include "model/programevents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The Lua script's one number (ns per pass), or a negative number when it could not run.
double runLua(const QString& lua, const char* script, const QStringList& arguments)
{
    if (lua.isEmpty())
        return -1;
    QProcess process;
    process.start(lua, QStringList{QStringLiteral(YV_BENCH_LUA_DIR "/") + QLatin1String(script)} + arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return -1;
    bool ok = false;
    const double value = process.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? value : -1;
}

QString ratio(double ours, double lua)
{
    return lua > 0 ? QString::number(ours / lua, 'f', 2) : QStringLiteral("-");
}

// A wait body that notes when it ran.
class Stamp : public Statement
{
public:
    Stamp(const QElapsedTimer* clock, qint64* firedAt) : m_clock(clock), m_firedAt(firedAt) {}
    void execute() override { *m_firedAt = m_clock->nsecsElapsed(); }
    int tag() const override { return StatementTag::List; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}

private:
    const QElapsedTimer* m_clock;
    qint64* m_firedAt;
};

// A WAIT whose body is a stamp, as the scheduler takes them.
std::unique_ptr<WaitStatement> stampingWait(const QElapsedTimer* clock, qint64* firedAt)
{
    auto wait = std::make_unique<WaitStatement>();
    wait->setBody(new Stamp(clock, firedAt));
    return wait;
}

// Runs the event loop until done() or the time is up.
template <class Done> bool runUntil(Done done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void benchWaits(AST* ast, int count, const QString& lua)
{
    out() << "== named waits: " << count << " pending, due 0.1 s to 3 s after they are set" << Qt::endl;
    auto* global = new Double(TypeCode::Long, 7, ast);
    global->setName("CAPTURED");
    ast->addGlobalSymbol(global);

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> addedAt(count), firedAt(count, -1);
    std::vector<int> ticks(count);
    std::vector<std::unique_ptr<WaitStatement>> bodies;
    DeviceManager* devices = DeviceManager::instance();
    // Set in batches, as handlers and the mainline would over a while: one loop setting all of
    // them at once would hold back the very tick it is measured against.
    constexpr int Batch = 500;
    const qint64 setStarted = clock.nsecsElapsed();
    qint64 setBusy = 0;
    for (int i = 0; i < count; ++i) {
        bodies.push_back(stampingWait(&clock, &firedAt[i]));
        ticks[i] = 1 + i % 30;
        addedAt[i] = clock.nsecsElapsed();
        devices->addWait(QStringLiteral("W%1").arg(i, 5, 10, QLatin1Char('0')), ticks[i], {global->clone()},
                         {}, bodies.back().get());
        setBusy += clock.nsecsElapsed() - addedAt[i];
        if (i % Batch == Batch - 1)
            QCoreApplication::processEvents();
    }
    out() << QStringLiteral("set in %1 ms (in batches of %2; %3 us per WAIT)")
                 .arg(double(clock.nsecsElapsed() - setStarted) / 1e6, 0, 'f', 1)
                 .arg(Batch)
                 .arg(double(setBusy) / count / 1e3, 0, 'f', 2)
          << Qt::endl;
    const bool all = runUntil([&] { return devices->pendingWaits() == 0; }, 10000);
    std::vector<double> lateMs;
    int lateByMoreThanATick = 0;
    for (int i = 0; i < count; ++i) {
        if (firedAt[i] < 0)
            continue;
        const double late = double(firedAt[i] - addedAt[i]) / 1e6 - ticks[i] * 100.0;
        lateMs.push_back(late);
        if (late > 100.0)
            ++lateByMoreThanATick;
    }
    const auto [earliest, latest] = std::minmax_element(lateMs.begin(), lateMs.end());
    out() << QStringLiteral("fired %1 of %2%3; run time minus due time: min %4 ms, median %5 ms, max %6 ms; "
                            "late by more than one tick: %7")
                 .arg(lateMs.size())
                 .arg(count)
                 .arg(all ? "" : " (gave up after 10 s)")
                 .arg(lateMs.empty() ? 0 : *earliest, 0, 'f', 1)
                 .arg(median(lateMs), 0, 'f', 1)
                 .arg(lateMs.empty() ? 0 : *latest, 0, 'f', 1)
                 .arg(lateByMoreThanATick)
          << Qt::endl;

    // The cost of one tick with that many waiting and none due.
    NamedWaitTable table;
    const std::unique_ptr<WaitStatement> idle = stampingWait(&clock, &firedAt[0]);
    for (int i = 0; i < count; ++i)
        table.add(QStringLiteral("W%1").arg(i, 5, 10, QLatin1Char('0')), std::numeric_limits<int>::max(), {},
                  {}, idle.get());
    std::vector<double> tickNs;
    for (int round = 0; round < 200; ++round) {
        QElapsedTimer one;
        one.start();
        table.tick();
        tickNs.push_back(double(one.nsecsElapsed()));
    }
    const double luaNs = runLua(lua, "waits.lua", {QString::number(count), QStringLiteral("200")});
    out() << QStringLiteral("one tick with %1 waiting: best %2 us, median %3 us (%4% of the 100 ms period); "
                            "Lua 5.4 pass: %5 us; ratio ours / Lua (best): %6")
                 .arg(count)
                 .arg(*std::min_element(tickNs.begin(), tickNs.end()) / 1e3, 0, 'f', 1)
                 .arg(median(tickNs) / 1e3, 0, 'f', 1)
                 .arg(median(tickNs) / 1e6 / 100.0 * 100.0, 0, 'f', 3)
                 .arg(luaNs > 0 ? QString::number(luaNs / 1e3, 'f', 1) : QStringLiteral("-"))
                 .arg(ratio(*std::min_element(tickNs.begin(), tickNs.end()), luaNs))
          << Qt::endl;
}

// Counts the TIMELINE events of every timeline.
class Counter : public EventHandler
{
public:
    explicit Counter(NodeOwner* parent) : EventHandler(parent) {}
    void handle(CustomEvent* event) override
    {
        if (event && event->type() == ProgramEventType::Timeline)
            ++count;
    }
    int kind() const override { return HandlerKind::Timeline; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}
    qint64 count = 0;
};

// timeline_create(id, TIMES, 10, timeline_absolute, timeline_repeat) through the built-in.
void createTimeline(AST* ast, int id)
{
    auto* arguments = new ExpressionList;
    auto number = [](double value) {
        auto* e = new ConstExpression;
        e->setValue(value);
        return e;
    };
    auto* times = new VarExpression;
    times->setName(QStringLiteral("TIMES"));
    arguments->append(number(id));
    arguments->append(times);
    arguments->append(number(10));
    arguments->append(number(0));
    arguments->append(number(1));
    ast->findFunction(QStringLiteral("TIMELINE_CREATE"))->execute(arguments);
    delete arguments;
}

void benchTimelines(AST* ast, int count, int seconds, const QString& lua)
{
    out() << "== timelines: " << count << " running, 10 times each (100 ms to 1000 ms), repeating"
          << Qt::endl;
    auto* times = new Array(ast);
    times->setTypeCode(TypeCode::Long);
    times->setName("TIMES");
    for (int i = 1; i <= 10; ++i)
        times->setElement(i, new Double(TypeCode::Long, i * 100));
    times->setLength(10);
    times->setMaxLength(10);
    ast->addGlobalSymbol(times);
    auto* counter = new Counter(ast);
    ast->addEventHandler(counter);

    // The process at rest first (the context's and the device routing's own timers).
    auto measure = [&](int ms) {
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTimer stop;
        stop.setSingleShot(true);
        bool done = false;
        QObject::connect(&stop, &QTimer::timeout, [&] { done = true; });
        stop.start(ms);
        runUntil([&] { return done; }, ms + 5000);
        return (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
    };
    const double rest = measure(seconds * 1000);
    for (int id = 1; id <= count; ++id)
        createTimeline(ast, id);
    const qint64 before = counter->count;
    const double running = measure(seconds * 1000);
    const double events = double(counter->count - before) / seconds;
    out() << QStringLiteral("share of one core over %1 s: at rest %2%, with %3 timelines %4% (%5 events a "
                            "second; 10 ms ticks delivered: about %6 a second)")
                 .arg(seconds)
                 .arg(rest * 100, 0, 'f', 2)
                 .arg(count)
                 .arg(running * 100, 0, 'f', 2)
                 .arg(events, 0, 'f', 0)
                 .arg(events / (count * 10.0) * 100.0, 0, 'f', 0)
          << Qt::endl;

    // The step alone, as fast as it goes, against Lua doing the same steps.
    std::vector<double> stepNs;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 1000; ++i)
            ast->stepTimelines();
        stepNs.push_back(double(clock.nsecsElapsed()) / 1000);
    }
    const double luaNs = runLua(lua, "timelines.lua", {QString::number(count), QStringLiteral("1000")});
    out() << QStringLiteral("one 10 ms step of %1 timelines: best %2 us, median %3 us; Lua 5.4: %4 us; "
                            "ratio ours / Lua (best): %5")
                 .arg(count)
                 .arg(*std::min_element(stepNs.begin(), stepNs.end()) / 1e3, 0, 'f', 1)
                 .arg(median(stepNs) / 1e3, 0, 'f', 1)
                 .arg(luaNs > 0 ? QString::number(luaNs / 1e3, 'f', 1) : QStringLiteral("-"))
                 .arg(ratio(*std::min_element(stepNs.begin(), stepNs.end()), luaNs))
          << Qt::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ObjectPools::create();
    Library::install();
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    const int waits = args.size() > 1 ? args.at(1).toInt() : 10000;
    const int timelines = args.size() > 2 ? args.at(2).toInt() : 200;
    const int seconds = args.size() > 3 ? args.at(3).toInt() : 5;
    if (waits < 1 || timelines < 1 || seconds < 1) {
        out() << "usage: timerbench [waits (10000)] [timelines (200)] [seconds (5)]" << Qt::endl;
        return 2;
    }
    const QString lua = lua54({"lua5.4", "lua"});
    if (lua.isEmpty())
        out() << "Lua 5.4 is missing (apt-get install -y lua5.4): the Lua side is not measured" << Qt::endl;

    auto* ast = new AST;
    AST::setInstance(ast);
    ast->registerBuiltins();
    benchWaits(ast, waits, lua);
    benchTimelines(ast, timelines, seconds, lua);
    delete ast;
    AST::setInstance(nullptr);
    return 0;
}
