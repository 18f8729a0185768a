// The audio-processor (BSS) built-ins through real compiled programs: the frames a program builds,
// bytes exact, the gain values, calls that do nothing, and the frames sent and unescaped by the
// runtime over a real socket.
#include "builtins/bssfuncs.h"
#include "interpreter/ast.h"
#include "model/controlflow.h"
#include "model/function.h"
#include "model/statements.h"
#include "tests/common/compiledprogram.h"
#include "tests/common/runtimepeer.h"

#include <QScopeGuard>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// Every frame below was worked out by hand from the frame layout: set frame 02, command, six
// address bytes, parameter (2), value (4), XOR of bytes 1..13, 03; then escaped.
const char Source[] = R"(
DEFINE_VARIABLE
CHAR FIRST_VOL[40]
CHAR MONO_VOL[40]
CHAR MONO_VOL_KEPT[40]
CHAR UNESCAPED[40]
CHAR MONO_MUTE[40]
CHAR METER[40]
CHAR METER_LOWER[40]
CHAR METER_NOT_HEX[40]
CHAR ROUTER[40]
CHAR MIXER[40]
CHAR MIXER_OFF[40]
CHAR PARA[40]
CHAR VENUE[40]
CHAR VENUE_BIG[40]
CHAR INPUT0_VOL[40]
CHAR INPUT0_MUTE[40]
CHAR INPUT1_VOL[40]
CHAR INPUT1_MUTE[40]
CHAR SOURCE_MATRIX[40]
CHAR SELECTOR[40]
CHAR SELECTOR_NEG[40]
CHAR MADE[40]
CHAR MADE_SHORT_ADDRESS[40]
CHAR MADE_LONG_ADDRESS[40]
CHAR MADE_CHECK3[40]
CHAR ESCAPED_CHECK3[40]
CHAR RAW[4] = {2, $1B, $41, 3}
CHAR UNKNOWN_PAIR[40]
CHAR TRAILING_MARK[40]
CHAR SHORT_ESCAPE[40]
CHAR SHORT_UNESCAPE[40]
LONG GAIN_0
LONG GAIN_10
LONG GAIN_M10
LONG GAIN_M20
LONG GAIN_602
LONG GAIN_M100
LONG GAIN_TEXT

DEFINE_START
FIRST_VOL = bss_gain_mono_vol('0ABC0300010', -20)
MONO_VOL = bss_gain_mono_vol('0ABC03000105', -20)
MONO_VOL_KEPT = bss_gain_mono_vol('0ABC03000105')
MONO_VOL_KEPT = bss_gain_mono_vol('0ABC030001050', 3)
UNESCAPED = bss_unescape_cmd(MONO_VOL)
MONO_MUTE = bss_gain_mono_mute('0ABC03000105', 1)
METER = bss_meter_trigger_meter('0ABC03000105')
METER_LOWER = bss_meter_trigger_meter('0abc03000105')
METER_NOT_HEX = bss_meter_trigger_meter('0AXY03000105')
ROUTER = bss_matrix_router('0ABC03000105', 2, 3, 5)
MIXER = bss_matrix_mixer_joint('0ABC03000105', 2, 3, 5)
MIXER_OFF = bss_matrix_mixer_joint('0ABC03000105', 1, 1, 0.4)
PARA = bss_para_preset(3)
VENUE = bss_venue_preset(1)
VENUE_BIG = bss_venue_preset($1B020315, 'ignored')
INPUT0_VOL = bss_gain_ninput_vol('0ABC03000105', 0, 0)
INPUT0_MUTE = bss_gain_ninput_mute('0ABC03000105', 0, 1)
INPUT1_VOL = bss_gain_ninput_vol('0ABC03000105', 1, -10)
INPUT1_MUTE = bss_gain_ninput_mute('0ABC03000105', 1, 0)
SOURCE_MATRIX = bss_source_matrix('0ABC03000105', 2, 5)
SELECTOR = bss_source_selector('0ABC03000105', 2)
SELECTOR_NEG = bss_source_selector('0ABC03000105', -1)
MADE = bss_make_cmd($188, '0ABC03000105', 0, 0)
MADE_SHORT_ADDRESS = bss_make_cmd($89, '0ABC0300010', 0, 0)
MADE_LONG_ADDRESS = bss_make_cmd($89, '0ABC030001050', 0, 0)
MADE_CHECK3 = bss_make_cmd($88, '0ABC03000105', 0, $3A)
ESCAPED_CHECK3 = bss_escape_cmd(MADE_CHECK3)
UNKNOWN_PAIR = bss_unescape_cmd(RAW)
TRAILING_MARK = bss_unescape_cmd("2, 'A', $1B")
SHORT_ESCAPE = bss_escape_cmd("2")
SHORT_UNESCAPE = bss_unescape_cmd("$1B")
GAIN_0 = bss_gain_value(0)
GAIN_10 = bss_gain_value(10)
GAIN_M10 = bss_gain_value(-10)
GAIN_M20 = bss_gain_value(-20)
GAIN_602 = bss_gain_value(6.02)
GAIN_M100 = bss_gain_value(-100)
GAIN_TEXT = bss_gain_value('x')
)";

QByteArray hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

} // namespace

class TestBssFuncs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void frames_data();
    void frames();
    void gainValues_data();
    void gainValues();
    void runtimeSendsAndUnescapesFrames();

private:
    std::unique_ptr<CompiledProgram> m_program;
};

void TestBssFuncs::initTestCase()
{
    prepareTestProcess();
    m_program = std::make_unique<CompiledProgram>(Source);
    QVERIFY(m_program->isLoaded());
    QCOMPARE(ControlFlow::runBody(m_program->ast()->startList()), ControlFlow::Stray::None);
    // No input makes these built-ins say anything.
    QCOMPARE(m_program->context->errors, QStringList());
    QCOMPARE(m_program->context->warnings, QStringList());
}

void TestBssFuncs::cleanupTestCase()
{
    m_program.reset();
}

void TestBssFuncs::frames_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QByteArray>("bytes");

    const char* const monoVol = "02 88 0A BC 1B 83 00 01 05 00 00 FF FD 8E 33 86 03";
    const char* const meter = "02 89 0A BC 1B 83 00 01 05 00 00 00 00 00 00 38 03";
    const char* const router = "02 88 0A BC 1B 83 00 01 05 01 01 00 00 00 01 38 03";
    const char* const made = "02 88 0A BC 03 00 01 05 00 00 00 00 00 00 39 03";
    const struct
    {
        const char* variable;
        const char* bytes;
    } rows[] = {
        // A failed call before any good one gives the initial result, an empty array.
        {"FIRST_VOL", ""},
        // The address byte 03 is escaped; the checksum 86 is not special.
        {"MONO_VOL", monoVol},
        // Too few arguments, and a 13-byte address, keep the last good result.
        {"MONO_VOL_KEPT", monoVol},
        {"UNESCAPED", "02 88 0A BC 03 00 01 05 00 00 FF FD 8E 33 86 03"},
        {"MONO_MUTE", "02 88 0A BC 1B 83 00 01 05 00 01 00 00 00 01 39 03"},
        {"METER", meter},
        {"METER_LOWER", meter},
        // A pair that is no hexadecimal number gives 00.
        {"METER_NOT_HEX", "02 89 0A 00 1B 83 00 01 05 00 00 00 00 00 00 84 03"},
        // Parameter 128 x (3 - 1) + (2 - 1) = 0x0101; any non-zero "on" sends 1.
        {"ROUTER", router},
        {"MIXER", router},
        // 0.4 goes through the language's integer rule: 0, so off.
        {"MIXER_OFF", "02 88 0A BC 1B 83 00 01 05 00 00 00 00 00 00 39 03"},
        {"PARA", "02 8C 00 00 00 1B 83 8F 03"},
        {"VENUE", "02 8B 00 00 00 01 8A 03"},
        // Every byte of the number special; the checksum 0x8B ^ 0x1B ^ 0x02 ^ 0x03 ^ 0x15 is not.
        {"VENUE_BIG", "02 8B 1B 9B 1B 82 1B 83 1B 95 84 03"},
        // Input 0 addresses parameters 96 and 97; input 1 parameters 0 and 32.
        {"INPUT0_VOL", "02 88 0A BC 1B 83 00 01 05 00 60 00 00 00 00 59 03"},
        {"INPUT0_MUTE", "02 88 0A BC 1B 83 00 01 05 00 61 00 00 00 01 59 03"},
        {"INPUT1_VOL", "02 88 0A BC 1B 83 00 01 05 00 00 FF FE 79 60 21 03"},
        {"INPUT1_MUTE", "02 88 0A BC 1B 83 00 01 05 00 20 00 00 00 00 19 03"},
        {"SOURCE_MATRIX", "02 88 0A BC 1B 83 00 01 05 00 01 00 00 00 05 3D 03"},
        // Value bytes are escaped like any other.
        {"SELECTOR", "02 88 0A BC 1B 83 00 01 05 00 00 00 00 00 1B 82 3B 03"},
        {"SELECTOR_NEG", "02 88 0A BC 1B 83 00 01 05 00 00 FF FF FF FF 39 03"},
        // Command 0x188 writes its low byte; the frame is not escaped.
        {"MADE", made},
        {"MADE_SHORT_ADDRESS", made},
        {"MADE_LONG_ADDRESS", made},
        {"MADE_CHECK3", "02 88 0A BC 03 00 01 05 00 00 00 00 00 3A 03 03"},
        // The checksum 03 is escaped as well.
        {"ESCAPED_CHECK3", "02 88 0A BC 1B 83 00 01 05 00 00 00 00 00 3A 1B 83 03"},
        // An escape pair it does not know is dropped whole; so is a marker at the end.
        {"UNKNOWN_PAIR", "02 03"},
        {"TRAILING_MARK", "02 41"},
        {"SHORT_ESCAPE", ""},
        {"SHORT_UNESCAPE", ""},
    };
    for (const auto& row : rows)
        QTest::newRow(row.variable) << QString(row.variable) << hex(row.bytes);
}

void TestBssFuncs::frames()
{
    QFETCH(QString, variable);
    QFETCH(QByteArray, bytes);
    BasicType* value = m_program->ast()->findGlobal(variable);
    QVERIFY(value);
    QCOMPARE(valueToBytes(value).toHex(' ').toUpper(), bytes.toHex(' ').toUpper());
}

void TestBssFuncs::gainValues_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<double>("value");
    QTest::newRow("0 dB") << "GAIN_0" << 0.0;
    QTest::newRow("+10 dB") << "GAIN_10" << 100000.0;
    // Cuts read as unsigned 32-bit numbers, ready for the value field of bss_make_cmd.
    QTest::newRow("-10 dB") << "GAIN_M10" << 4294967296.0 - 100000;
    // log10(2) x -200000 - 100000 = -160205.99..., truncated toward zero.
    QTest::newRow("-20 dB") << "GAIN_M20" << 4294967296.0 - 160205;
    // 6.02 x 10000 is 60199.99... in doubles: truncated, not rounded.
    QTest::newRow("6.02 dB") << "GAIN_602" << 60199.0;
    QTest::newRow("-100 dB") << "GAIN_M100" << 4294967296.0 - 300000;
    // A string literal counts as its first byte, 'x' = 120 dB.
    QTest::newRow("text") << "GAIN_TEXT" << 1200000.0;
}

void TestBssFuncs::gainValues()
{
    QFETCH(QString, variable);
    QFETCH(double, value);
    QCOMPARE(m_program->number(variable), value);
}

// The runtime builds a frame for a peer and unescapes what the peer sends: a program's TCP
// server on device 0 answers each message with a gain frame and the message unescaped.
void TestBssFuncs::runtimeSendsAndUnescapesFrames()
{
    ProgramOnPort program("DEFINE_DEVICE\nDSP = 0:5:0\n"
                          "DEFINE_START\nip_server_open(5, 17206, ip_tcp)\n"
                          "DEFINE_EVENT\n"
                          "DATA_EVENT [DSP]\n{\n    STRING:\n    {\n"
                          "        SEND_STRING DSP, bss_gain_mono_vol('0ABC03000105', -20)\n"
                          "        SEND_STRING DSP, bss_unescape_cmd(DATA.TEXT)\n"
                          "    }\n}\n",
                          17206);
    QVERIFY2(program.failure().isEmpty(), qPrintable(program.failure()));
    QTcpSocket& client = program.client;

    // A frame as the processor would send it: its checksum 03 escaped.
    client.write(hex("02 88 0A BC 1B 83 00 01 05 00 00 00 00 00 3A 1B 83 03"));
    const QByteArray expected = hex("02 88 0A BC 1B 83 00 01 05 00 00 FF FD 8E 33 86 03"
                                    " 02 88 0A BC 03 00 01 05 00 00 00 00 00 3A 03 03");
    const QByteArray got = readUntil(client, expected.size());
    QCOMPARE(got.toHex(' ').toUpper(), expected.toHex(' ').toUpper());
}

QTEST_GUILESS_MAIN(TestBssFuncs)

#include "tst_bssfuncs.moc"
