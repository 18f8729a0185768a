#include "builtintest.h"

#include "builtins/library.h"
#include "resources/resources.h"

#include <QHash>
#include <QTranslator>
#include <QtTest>

#include <algorithm>

using namespace BuiltinTest;

namespace {

enum class Initial { None, Double0, Integer0, Long0, Float0, EmptyArray };

struct Row
{
    const char* name;
    const char* className;
    Initial initial;
    // Its work is not in this build yet: a call reports so.
    bool pending;
};

// The registration order of the language's built-ins.
const Row rows[] = {
    {"combine_devices", "CombineDeviceFunc", Initial::None, true},
    {"set_virtual_channel_count", "SetVirtualChannelCountFunc", Initial::None, true},
    {"set_virtual_level_count", "SetVirtualLevelCountFunc", Initial::None, true},
    {"do_push", "DoPushFunc", Initial::None, true},
    {"abs_value", "AbsValueFunc", Initial::Double0, false},
    {"max_value", "MaxValueFunc", Initial::Double0, false},
    {"min_value", "MinValueFunc", Initial::Double0, false},
    {"random_number", "RandomNumberFunc", Initial::Double0, false},
    {"length_string", "LengthStringFunc", Initial::Long0, false},
    {"compare_string", "CompareStringFunc", Initial::Long0, false},
    {"find_string", "FindStringFunc", Initial::Double0, false},
    {"left_string", "LeftStringFunc", Initial::None, false},
    {"right_string", "RightStringFunc", Initial::None, false},
    {"lower_string", "LowerStringFunc", Initial::None, false},
    {"upper_string", "UpperStringFunc", Initial::None, false},
    {"mid_string", "MidStringFunc", Initial::None, false},
    {"remove_string", "RemoveStringFunc", Initial::None, false},
    {"length_array", "LengthArrayFunc", Initial::Long0, false},
    {"atoi", "AToIFunc", Initial::Integer0, false},
    {"itoa", "IToAFunc", Initial::None, false},
    {"atol", "AToLFunc", Initial::Long0, false},
    {"ftoa", "FToAFunc", Initial::None, false},
    {"atof", "AToFFunc", Initial::Double0, false},
    {"itohex", "IToHexFunc", Initial::None, false},
    {"hextoi", "HexToIFunc", Initial::Integer0, false},
    {"uncombine_devices", "UncombineDeviceFunc", Initial::None, true},
    {"exp_value", "ExpValueFunc", Initial::Double0, false},
    {"log_value", "LogValueFunc", Initial::Double0, false},
    {"log10_value", "Log10ValueFunc", Initial::Double0, false},
    {"power_value", "PowerValueFunc", Initial::Double0, false},
    {"sqrt_value", "SqrtValueFunc", Initial::Double0, false},
    {"ip_client_open", "IpClientOpenFunc", Initial::None, false},
    {"ip_bound_client_open", "IpBoundClientOpenFunc", Initial::None, false},
    {"format", "FormatFunc", Initial::None, false},
    {"sin_value", "SinValueFunc", Initial::Double0, false},
    {"cos_value", "CosValueFunc", Initial::Double0, false},
    {"reboot", "RebootFunc", Initial::None, true},
    {"ip_client_close", "IpClientCloseFunc", Initial::None, false},
    {"ip_server_open", "IpServerOpenFunc", Initial::None, false},
    {"ip_server_close", "IpServerCloseFunc", Initial::None, false},
    {"date_to_day", "DateToDayFunc", Initial::Integer0, true},
    {"date_to_month", "DateToMonthFunc", Initial::Integer0, true},
    {"date_to_year", "DateToYearFunc", Initial::Integer0, true},
    {"day_of_week", "DayOfWeekFunc", Initial::Integer0, true},
    {"time_to_hour", "TimeToHourFunc", Initial::Integer0, true},
    {"time_to_minute", "TimeToMinuteFunc", Initial::Integer0, true},
    {"time_to_second", "TimeToSecondFunc", Initial::Integer0, true},
    {"get_buffer_char", "GetBufferCharFunc", Initial::EmptyArray, false},
    {"type_cast", "TypeCastFunc", Initial::Double0, false},
    {"timeline_create", "TimelineCreateFunc", Initial::Integer0, false},
    {"set_length_array", "SetLengthArrayFunc", Initial::None, false},
    {"set_length_string", "SetLengthStringFunc", Initial::None, false},
    {"timeline_kill", "TimelineKillFunc", Initial::None, false},
    {"get_buffer_string", "GetBufferStringFunc", Initial::None, false},
    {"timeline_active", "TimelineActiveFunc", Initial::None, false},
    {"timeline_pause", "TimelinePauseFunc", Initial::None, false},
    {"timeline_restart", "TimelineRestartFunc", Initial::None, false},
    {"get_last", "GetLastFunc", Initial::None, true},
    {"max_length_array", "MaxLengthArrayFunc", Initial::None, false},
    {"max_length_string", "MaxLengthStringFunc", Initial::None, false},
    {"get_master_build", "GetMasterBuildFunc", Initial::None, true},
    {"get_system_number", "GetSystemNumberFunc", Initial::None, true},
    {"ch_to_wc", "Ch2WcFunc", Initial::None, false},
    {"wc_to_ch", "Wc2ChFunc", Initial::None, false},
    {"device_id", "DeviceIdFunc", Initial::None, true},
    {"process_start", "ProcessStartFunc", Initial::None, true},
    {"url_open", "OpenUrlFunc", Initial::None, true},
    {"button_text", "ButtonTextFunc", Initial::None, false},
    {"button_property", "ButtonPropertyFunc", Initial::None, false},
    {"set_button_property", "SetButtonPropertyFunc", Initial::None, false},
    {"set_button_state_property", "SetButtonStatePropertyFunc", Initial::None, false},
    {"page_property", "PagePropertyFunc", Initial::None, false},
    {"set_page_property", "SetPagePropertyFunc", Initial::None, false},
    {"button_state_property", "ButtonStatePropertyFunc", Initial::None, false},
    {"modbus_crc16", "ModbusCRC16Func", Initial::Integer0, true},
    {"base64_to_array", "Base64ToArrayFunc", Initial::EmptyArray, true},
    {"array_to_base64", "ArrayToBase64Func", Initial::EmptyArray, true},
    {"array_to_float", "ArrayToFloatFunc", Initial::Float0, true},
    {"float_to_array", "FloatToArrayFunc", Initial::EmptyArray, true},
    {"array_to_double", "ArrayToDoubleFunc", Initial::Double0, true},
    {"double_to_array", "DoubleToArrayFunc", Initial::EmptyArray, true},
    {"bss_gain_value", "BssGainFunc", Initial::None, true},
    {"bss_make_cmd", "MakeBssCmdFunc", Initial::None, true},
    {"bss_escape_cmd", "EscapeBssCmdFunc", Initial::None, true},
    {"bss_unescape_cmd", "UnescapeBssCmdFunc", Initial::None, true},
    {"bss_gain_mono_vol", "BssGainMonoVolFunc", Initial::EmptyArray, true},
    {"bss_gain_mono_mute", "BssGainMonoMuteFunc", Initial::EmptyArray, true},
    {"bss_gain_ninput_vol", "BssGainNInputVolFunc", Initial::EmptyArray, true},
    {"bss_gain_ninput_mute", "BssGainNInputMuteFunc", Initial::EmptyArray, true},
    {"bss_meter_trigger_meter", "BssMeterTriggerReadMeterFunc", Initial::None, true},
    {"bss_para_preset", "BssParaPresetFunc", Initial::EmptyArray, true},
    {"bss_venue_preset", "BssVenuePresetFunc", Initial::EmptyArray, true},
    {"bss_source_matrix", "BssSourceMatrixFunc", Initial::EmptyArray, true},
    {"bss_source_selector", "BssSourceSelectorFunc", Initial::EmptyArray, true},
    {"bss_matrix_mixer_joint", "BssMatrixMixerJointFunc", Initial::None, true},
    {"bss_matrix_router", "BssMatrixRouterFunc", Initial::None, true},
    {"websocket_server_open", "WebSocketServerOpenFunc", Initial::None, false},
    {"websocket_server_close", "WebSocketServerCloseFunc", Initial::None, false},
    {"websocket_client_open", "WebSocketClientOpenFunc", Initial::None, false},
    {"websocket_client_close", "WebSocketClientCloseFunc", Initial::None, false},
    {"file_open", "FileOpenFunc", Initial::None, true},
    {"file_close", "FileCloseFunc", Initial::None, true},
    {"file_copy", "FileCopyFunc", Initial::None, true},
    {"file_delete", "FileDeleteFunc", Initial::None, true},
    {"FILE_RENAME", "FileRenameFunc", Initial::None, true},
    {"FILE_READ", "FileReadFunc", Initial::None, true},
    {"FILE_READ_LINE", "FileReadLineFunc", Initial::None, true},
    {"FILE_SEEK", "FileSeekFunc", Initial::None, true},
    {"FILE_WRITE", "FileWriteFunc", Initial::None, true},
    {"FILE_WRITE_LINE", "FileWriteLineFunc", Initial::None, true},
    {"SET_PULSE_TIME", "SetPulseTimeFunc", Initial::None, true},
    {"MD5_VALUE", "Md5Func", Initial::None, true},
    {"raw_be", "RawBeFunc", Initial::None, true},
    {"raw_le", "RawLeFunc", Initial::None, true},
    {"get_ip_addr", "GetIPFunc", Initial::None, false},
    {"get_mac_addr", "GetMACFunc", Initial::None, false},
    {"play_sound", "PlaySoundFunc", Initial::None, true},
    {"wakeup_onlan", "WakeupOnLanFunc", Initial::None, false},
    {"save_var", "SaveParamFunc", Initial::None, false},
    {"load_var", "LoadParamFunc", Initial::None, false},
    {"delete_all_vars", "DeleteAllParamFunc", Initial::None, false},
    {"set_container_property", "SetContainerPropertyFunc", Initial::None, false},
    {"container_call", "ContainerCallFunc", Initial::None, false},
    {"tcp_send", "TcpSendFunc", Initial::None, false},
    {"udp_send", "UdpSendFunc", Initial::None, false},
};

struct Alias
{
    const char* className;
    const char* name;
    const char* translation;
};

const Alias aliases[] = {
    {"CombineDeviceFunc", "combine_devices", "绑定设备"},
    {"CompareStringFunc", "compare_string", "字符串比较"},
    {"DoPushFunc", "do_push", "按压"},
    {"FindStringFunc", "find_string", "字符串查找"},
    {"IpClientCloseFunc", "ip_client_close", "关闭客户端"},
    {"IpServerOpenFunc", "ip_server_open", "打开服务器"},
    {"LengthArrayFunc", "length_array", "数组长度"},
    {"LengthStringFunc", "length_string", "字符串长度"},
    {"LowerStringFunc", "lower_string", "小写字符串"},
    {"MaxValueFunc", "max_value", "最大值"},
    {"MinValueFunc", "min_value", "最小值"},
    {"RebootFunc", "reboot", "重启"},
    {"UncombineDeviceFunc", "uncombine_devices", "解绑设备"},
    {"UpperStringFunc", "upper_string", "大写字符串"},
};

// Answers from a fixed table, whatever catalogs exist.
class TableTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        return entries.value(QString::fromUtf8(context) + '|' + QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }

    QHash<QString, QString> entries;
};

class InstalledTranslator
{
public:
    explicit InstalledTranslator(QTranslator* translator) : m_translator(translator)
    {
        QCoreApplication::installTranslator(m_translator);
    }
    ~InstalledTranslator() { QCoreApplication::removeTranslator(m_translator); }
    InstalledTranslator(const InstalledTranslator&) = delete;
    InstalledTranslator& operator=(const InstalledTranslator&) = delete;

private:
    QTranslator* m_translator;
};

QStringList sortedUpperNames()
{
    QStringList names;
    for (const Row& row : rows)
        names << QString::fromLatin1(row.name).toUpper();
    std::sort(names.begin(), names.end());
    return names;
}

void checkAliases(const ContextFixture& context)
{
    Library* library = Library::of(context.ast);
    QCOMPARE(library->table().size(), 139);
    QCOMPARE(library->functions().size(), 125);
    for (const Alias& alias : aliases) {
        const QString translation = QString::fromUtf8(alias.translation);
        Function* byName = context.ast->findFunction(alias.name);
        QVERIFY(byName);
        QCOMPARE(byName->metaObject()->className(), alias.className);
        QCOMPARE(byName->aliases(), QStringList{translation});
        QVERIFY(library->contains(translation));
        QCOMPARE(library->table().value(translation), byName);
        QCOMPARE(context.ast->findFunction(translation), byName);
    }
    QCOMPARE(context.errors, QStringList());
    QCOMPARE(context.warnings, QStringList());
}

} // namespace

class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        prepareTestProcess();
        initResources();
    }
    void cleanupTestCase() { ObjectPools::destroy(); }

    void registry_data();
    void registry();
    void keysWithoutCatalog();
    void aliasesFromTranslator();
    void aliasesFromCatalog();
    void namesAreCaseInsensitiveInCalls();
    void userFunctionNamedLikeBuiltin_data();
    void userFunctionNamedLikeBuiltin();
    void pendingBuiltinReports_data();
    void pendingBuiltinReports();
    void failedCallYieldsCurrentResult();
    void eachCallMakesItsOwnResult();
};

void TestLibrary::registry_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("initial");
    int index = 0;
    for (const Row& row : rows) {
        QTest::newRow(row.name) << index++ << QString::fromLatin1(row.name)
                                << QString::fromLatin1(row.className) << int(row.initial);
    }
}

void TestLibrary::registry()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(int, initial);

    ContextFixture context;
    const QList<Function*> functions = context.ast->library()->functions();
    QCOMPARE(functions.size(), 125);
    Function* fn = functions.at(index);
    QCOMPARE(fn->name(), name.toUpper());
    QCOMPARE(QString::fromLatin1(fn->metaObject()->className()), className);
    QVERIFY(fn->inherits("BuiltinFunction"));
    QCOMPARE(context.ast->findFunction(name), fn);
    QCOMPARE(fn->parent(), context.ast);
    QVERIFY(!fn->body() && !fn->parameters() && !fn->returnType());

    const ValueRef result = fn->returnValue();
    switch (Initial(initial)) {
    case Initial::None:
        QVERIFY(!result);
        return;
    case Initial::EmptyArray: {
        auto* array = qobject_cast<Array*>(result.data());
        QVERIFY(array);
        QCOMPARE(array->typeCode(), int(TypeCode::Integer));
        QCOMPARE(array->length(), 0);
        QVERIFY(array->elements().empty());
        return;
    }
    default:
        break;
    }
    auto* number = qobject_cast<Double*>(result.data());
    QVERIFY(number);
    QCOMPARE(number->rawValue(), 0.0);
    const int expectedType = Initial(initial) == Initial::Double0    ? TypeCode::Double
                             : Initial(initial) == Initial::Integer0 ? TypeCode::Integer
                             : Initial(initial) == Initial::Long0    ? TypeCode::Long
                                                                     : TypeCode::Float;
    QCOMPARE(number->typeCode(), expectedType);
}

void TestLibrary::keysWithoutCatalog()
{
    ContextFixture context;
    Library* library = Library::of(context.ast);
    const QStringList expected = sortedUpperNames();
    QCOMPARE(library->table().keys(), expected);
    for (Function* fn : library->functions())
        QCOMPARE(fn->aliases(), QStringList());
    QVERIFY(library->contains("LENGTH_STRING"));
    QVERIFY(library->contains("FILE_RENAME"));
    QVERIFY(!library->contains("length_string"));
    QVERIFY(!library->contains(QString::fromUtf8("字符串长度")));
    QVERIFY(!library->contains(QString()));
    // Every built-in stands in the context's table under its name and nothing else.
    QCOMPARE(context.ast->functions().keys(), expected);
    QCOMPARE(context.errors, QStringList());
}

void TestLibrary::aliasesFromTranslator()
{
    TableTranslator translator;
    for (const Alias& alias : aliases)
        translator.entries.insert(QString(alias.className) + '|' + alias.name,
                                  QString::fromUtf8(alias.translation));
    // Only the fourteen ask for an alias.
    translator.entries.insert("AToIFunc|atoi", "zahl");
    InstalledTranslator installed(&translator);

    ContextFixture context;
    checkAliases(context);
    QVERIFY(!context.ast->findFunction("zahl"));

    auto* user = new Function;
    user->setName(QString::fromUtf8("字符串长度"));
    context.ast->addFunction(user);
    QCOMPARE(context.errors,
             QStringList{QString::fromUtf8("Function 字符串长度 has already defined in library")});
    QCOMPARE(context.ast->findFunction(QString::fromUtf8("字符串长度")),
             context.ast->findFunction("length_string"));
    delete user;
}

void TestLibrary::aliasesFromCatalog()
{
    QTranslator catalog;
    QVERIFY(catalog.load(":/zh_CN.qm"));
    InstalledTranslator installed(&catalog);
    ContextFixture context;
    checkAliases(context);
}

void TestLibrary::namesAreCaseInsensitiveInCalls()
{
    ContextFixture context;
    Function* lengthString = context.ast->findFunction("LENGTH_STRING");
    QVERIFY(lengthString);
    QCOMPARE(context.ast->findFunction("Length_String"), lengthString);
    QCOMPARE(context.ast->findFunction(" length_string "), lengthString);
    Function* rename = context.ast->findFunction("file_rename");
    QVERIFY(rename);
    QCOMPARE(rename->metaObject()->className(), "FileRenameFunc");
}

void TestLibrary::userFunctionNamedLikeBuiltin_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("lower case") << "length_string"
                                << "LENGTH_STRING";
    QTest::newRow("mixed case, spaces") << " Atoi "
                                        << "ATOI";
    QTest::newRow("upper-case registration") << "file_rename"
                                             << "FILE_RENAME";
}

void TestLibrary::userFunctionNamedLikeBuiltin()
{
    QFETCH(QString, name);
    QFETCH(QString, key);

    ContextFixture context;
    Function* builtin = context.ast->findFunction(key);
    QVERIFY(builtin);
    auto* user = new Function;
    user->setName(name);
    context.ast->addFunction(user);
    QCOMPARE(context.errors, QStringList{QString("Function %1 has already defined in library").arg(key)});
    QCOMPARE(context.ast->findFunction(key), builtin);
    delete user;
}

void TestLibrary::pendingBuiltinReports_data()
{
    QTest::addColumn<QString>("name");
    for (const Row& row : rows) {
        if (row.pending)
            QTest::newRow(row.name) << QString::fromLatin1(row.name);
    }
}

void TestLibrary::pendingBuiltinReports()
{
    QFETCH(QString, name);

    ContextFixture context;
    Function* fn = context.ast->findFunction(name);
    QVERIFY(fn);
    const ValueRef before = fn->returnValue();
    const QString message = QString("%1 is not available yet").arg(name.toLower());

    // Its arguments are not evaluated: the unknown variable would report.
    call(fn, {"$UNKNOWN", "1"});
    QCOMPARE(context.errors, QStringList{message});
    call(fn, noList());
    QCOMPARE(context.errors, QStringList({message, message}));
    QCOMPARE(fn->returnValue(), before);
    QCOMPARE(context.warnings, QStringList());
}

void TestLibrary::failedCallYieldsCurrentResult()
{
    ContextFixture context;

    // No result yet: the call expression warns and yields 0.
    FuncCallExpression noResult;
    noResult.setName("ITOA");
    noResult.setArguments(makeArguments({"1", "2"}));
    const ValueRef zero = noResult.evaluate();
    QCOMPARE(context.errors, QStringList{"Too many itoa function arguments"});
    QCOMPARE(context.warnings, QStringList{"Function ITOA has no return value"});
    QVERIFY(qobject_cast<Double*>(zero.data()));
    QCOMPARE(qobject_cast<Double*>(zero.data())->value(), 0.0);

    // The initial result, then the last successful one.
    context.errors.clear();
    context.warnings.clear();
    Function* hextoi = context.ast->findFunction("hextoi");
    const ValueRef initial = hextoi->returnValue();
    FuncCallExpression failing;
    failing.setName("hextoi");
    failing.setArguments(makeArguments({"'1'", "'2'"}));
    QCOMPARE(failing.evaluate(), initial);

    FuncCallExpression good;
    good.setName("hextoi");
    good.setArguments(makeArguments({"'ff'"}));
    const ValueRef success = good.evaluate();
    QVERIFY(success != initial);
    QCOMPARE(failing.evaluate(), success);
    QCOMPARE(qobject_cast<Double*>(success.data())->value(), 255.0);
    QCOMPARE(context.errors,
             QStringList({"Too many atoi function arguments", "Too many atoi function arguments"}));
    QCOMPARE(context.warnings, QStringList());
}

void TestLibrary::eachCallMakesItsOwnResult()
{
    ContextFixture context;
    FuncCallExpression one;
    one.setName("itoa");
    one.setArguments(makeArguments({"1"}));
    FuncCallExpression two;
    two.setName("itoa");
    two.setArguments(makeArguments({"2"}));
    const ValueRef first = one.evaluate();
    const ValueRef second = two.evaluate();
    QVERIFY(first != second);
    QCOMPARE(resultBytes(first), QByteArray("1"));
    QCOMPARE(resultBytes(second), QByteArray("2"));
    QCOMPARE(context.errors, QStringList());
}

QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
