// The descriptor reserve every server keeps: connections admitted while it is free, refused
// with one log line per episode once what the process holds reaches it, admitted again once
// descriptors are given back; and the soft limit raised to the hard one at start.

#include "host/descriptorreserve.h"

#include <QDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QStringList messages;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    messages << text;
}

int openNow()
{
    // Less the listing's own descriptor.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .size()) -
           1;
}

// Sets the soft limit for the scope of a test, and puts the old one back.
class SoftLimit
{
public:
    explicit SoftLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit changed = m_saved;
        changed.rlim_cur = soft;
        m_set = ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
    }
    ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool isSet() const { return m_set; }
    rlim_t hard() const { return m_saved.rlim_max; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

} // namespace

class TestDescriptorReserve : public QObject
{
    Q_OBJECT
private slots:
    void refusesAtTheReserveAndAdmitsAgain();
    void raisesTheSoftLimit();
};

void TestDescriptorReserve::refusesAtTheReserveAndAdmitsAgain()
{
    const int limit = openNow() + DescriptorReserve::Reserve + 40;
    SoftLimit soft{rlim_t(limit)};
    QVERIFY(soft.isSet());
    DescriptorGate gate(QStringLiteral("The test server"));
    QVERIFY(gate.admit(2));

    // Others take what is left above the reserve.
    std::vector<int> taken;
    while (openNow() < limit - DescriptorReserve::Reserve)
        taken.push_back(::open("/dev/null", O_RDONLY));
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    // Seen at the next count of the process's descriptors, within a second.
    QTRY_VERIFY_WITH_TIMEOUT(!gate.admit(1), 10000);
    for (int i = 0; i < 50; ++i)
        QVERIFY(!gate.admit(1));
    gate.refused();
    qInstallMessageHandler(previous);
    QCOMPARE(
        messages,
        QStringList{QStringLiteral("The test server refuses connections: fewer than %1 of its %2 descriptors "
                                   "would be left")
                        .arg(DescriptorReserve::Reserve)
                        .arg(limit)});
    // The reserve itself is still there for what the process opens besides connections.
    QVERIFY(limit - openNow() >= DescriptorReserve::Reserve - 1);

    for (int fd : taken)
        ::close(fd);
    QTRY_VERIFY_WITH_TIMEOUT(gate.admit(1), 10000);
}

void TestDescriptorReserve::raisesTheSoftLimit()
{
    SoftLimit soft{256};
    QVERIFY(soft.isSet());
    QVERIFY(soft.hard() > 256);
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    DescriptorReserve::raiseSoftLimit();
    qInstallMessageHandler(previous);
    rlimit now{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &now) == 0);
    QCOMPARE(now.rlim_cur, soft.hard());
    QCOMPARE(DescriptorReserve::limit(), int(soft.hard()));
    QCOMPARE(
        messages,
        QStringList{QStringLiteral("Descriptor limit 256 raised to the hard limit %1").arg(soft.hard())});
}

QTEST_GUILESS_MAIN(TestDescriptorReserve)
#include "tst_descriptorreserve.moc"
