/*
 * Checks how the language's built-in functions are registered and looked up, and which value they
 * hold before and after a call. Two tables hold the expectations: one gives registration order,
 * spelling, class and starting value, the other the translated aliases of fourteen functions. The
 * tests build a fresh context, compare its library with these tables, or add user functions and
 * evaluate call expressions, then compare the errors and warnings the context collected.
 * Translations come from QTranslator objects, which have to be installed before the context is
 * made, because its built-ins are created with it.
 */
#include "builtintest.h"

#include "builtins/library.h"
#include "resources/resources.h"

#include <QHash>
#include <QTranslator>
#include <QtTest>

#include <algorithm>

using namespace BuiltinTest;

namespace {

// None means that returnValue() is null before the first call. The four number kinds are expected
// as a Double object holding 0.0 and differ in its type code, while EmptyArray is an Integer array
// of length 0.
enum class Initial { None, Double0, Integer0, Long0, Float0, EmptyArray };

// One expected built-in. Its position in the table counts as well, because registry_data turns it
// into the index at which the function has to stand.
struct Row
{
    // Case differs between entries, as in "file_open" and "FILE_RENAME", and makes no difference:
    // the stored name is compared with the upper-case form.
    const char* name;
    // Compared with the class name in the meta-object, so renaming a built-in's class means
    // changing it here too.
    const char* className;
    Initial initial;
};

// The registration order of the language's built-ins.
const Row rows[] = {
    {"combine_devices", "CombineDeviceFunc", Initial::None},
    {"set_virtual_channel_count", "SetVirtualChannelCountFunc", Initial::None},
    {"set_virtual_level_count", "SetVirtualLevelCountFunc", Initial::None},
    {"do_push", "DoPushFunc", Initial::None},
    {"abs_value", "AbsValueFunc", Initial::Double0},
    {"max_value", "MaxValueFunc", Initial::Double0},
    {"min_value", "MinValueFunc", Initial::Double0},
    {"random_number", "RandomNumberFunc", Initial::Double0},
    {"length_string", "LengthStringFunc", Initial::Long0},
    {"compare_string", "CompareStringFunc", Initial::Long0},
    {"find_string", "FindStringFunc", Initial::Double0},
    {"left_string", "LeftStringFunc", Initial::None},
    {"right_string", "RightStringFunc", Initial::None},
    {"lower_string", "LowerStringFunc", Initial::None},
    {"upper_string", "UpperStringFunc", Initial::None},
    {"mid_string", "MidStringFunc", Initial::None},
    {"remove_string", "RemoveStringFunc", Initial::None},
    {"length_array", "LengthArrayFunc", Initial::Long0},
    {"atoi", "AToIFunc", Initial::Integer0},
    {"itoa", "IToAFunc", Initial::None},
    {"atol", "AToLFunc", Initial::Long0},
    {"ftoa", "FToAFunc", Initial::None},
    {"atof", "AToFFunc", Initial::Double0},
    {"itohex", "IToHexFunc", Initial::None},
    {"hextoi", "HexToIFunc", Initial::Integer0},
    {"uncombine_devices", "UncombineDeviceFunc", Initial::None},
    {"exp_value", "ExpValueFunc", Initial::Double0},
    {"log_value", "LogValueFunc", Initial::Double0},
    {"log10_value", "Log10ValueFunc", Initial::Double0},
    {"power_value", "PowerValueFunc", Initial::Double0},
    {"sqrt_value", "SqrtValueFunc", Initial::Double0},
    {"ip_client_open", "IpClientOpenFunc", Initial::None},
    {"ip_bound_client_open", "IpBoundClientOpenFunc", Initial::None},
    {"format", "FormatFunc", Initial::None},
    {"sin_value", "SinValueFunc", Initial::Double0},
    {"cos_value", "CosValueFunc", Initial::Double0},
    {"reboot", "RebootFunc", Initial::None},
    {"ip_client_close", "IpClientCloseFunc", Initial::None},
    {"ip_server_open", "IpServerOpenFunc", Initial::None},
    {"ip_server_close", "IpServerCloseFunc", Initial::None},
    {"date_to_day", "DateToDayFunc", Initial::Integer0},
    {"date_to_month", "DateToMonthFunc", Initial::Integer0},
    {"date_to_year", "DateToYearFunc", Initial::Integer0},
    {"day_of_week", "DayOfWeekFunc", Initial::Integer0},
    {"time_to_hour", "TimeToHourFunc", Initial::Integer0},
    {"time_to_minute", "TimeToMinuteFunc", Initial::Integer0},
    {"time_to_second", "TimeToSecondFunc", Initial::Integer0},
    {"get_buffer_char", "GetBufferCharFunc", Initial::EmptyArray},
    {"type_cast", "TypeCastFunc", Initial::Double0},
    {"timeline_create", "TimelineCreateFunc", Initial::Integer0},
    {"set_length_array", "SetLengthArrayFunc", Initial::None},
    {"set_length_string", "SetLengthStringFunc", Initial::None},
    {"timeline_kill", "TimelineKillFunc", Initial::None},
    {"get_buffer_string", "GetBufferStringFunc", Initial::None},
    {"timeline_active", "TimelineActiveFunc", Initial::None},
    {"timeline_pause", "TimelinePauseFunc", Initial::None},
    {"timeline_restart", "TimelineRestartFunc", Initial::None},
    {"get_last", "GetLastFunc", Initial::None},
    {"max_length_array", "MaxLengthArrayFunc", Initial::None},
    {"max_length_string", "MaxLengthStringFunc", Initial::None},
    {"get_master_build", "GetMasterBuildFunc", Initial::None},
    {"get_system_number", "GetSystemNumberFunc", Initial::None},
    {"ch_to_wc", "Ch2WcFunc", Initial::None},
    {"wc_to_ch", "Wc2ChFunc", Initial::None},
    {"device_id", "DeviceIdFunc", Initial::None},
    {"process_start", "ProcessStartFunc", Initial::None},
    {"url_open", "OpenUrlFunc", Initial::None},
    {"button_text", "ButtonTextFunc", Initial::None},
    {"button_property", "ButtonPropertyFunc", Initial::None},
    {"set_button_property", "SetButtonPropertyFunc", Initial::None},
    {"set_button_state_property", "SetButtonStatePropertyFunc", Initial::None},
    {"page_property", "PagePropertyFunc", Initial::None},
    {"set_page_property", "SetPagePropertyFunc", Initial::None},
    {"button_state_property", "ButtonStatePropertyFunc", Initial::None},
    {"modbus_crc16", "ModbusCRC16Func", Initial::Integer0},
    {"base64_to_array", "Base64ToArrayFunc", Initial::EmptyArray},
    {"array_to_base64", "ArrayToBase64Func", Initial::EmptyArray},
    {"array_to_float", "ArrayToFloatFunc", Initial::Float0},
    {"float_to_array", "FloatToArrayFunc", Initial::EmptyArray},
    {"array_to_double", "ArrayToDoubleFunc", Initial::Double0},
    {"double_to_array", "DoubleToArrayFunc", Initial::EmptyArray},
    {"bss_gain_value", "BssGainFunc", Initial::None},
    {"bss_make_cmd", "MakeBssCmdFunc", Initial::None},
    {"bss_escape_cmd", "EscapeBssCmdFunc", Initial::None},
    {"bss_unescape_cmd", "UnescapeBssCmdFunc", Initial::None},
    {"bss_gain_mono_vol", "BssGainMonoVolFunc", Initial::EmptyArray},
    {"bss_gain_mono_mute", "BssGainMonoMuteFunc", Initial::EmptyArray},
    {"bss_gain_ninput_vol", "BssGainNInputVolFunc", Initial::EmptyArray},
    {"bss_gain_ninput_mute", "BssGainNInputMuteFunc", Initial::EmptyArray},
    {"bss_meter_trigger_meter", "BssMeterTriggerReadMeterFunc", Initial::None},
    {"bss_para_preset", "BssParaPresetFunc", Initial::EmptyArray},
    {"bss_venue_preset", "BssVenuePresetFunc", Initial::EmptyArray},
    {"bss_source_matrix", "BssSourceMatrixFunc", Initial::EmptyArray},
    {"bss_source_selector", "BssSourceSelectorFunc", Initial::EmptyArray},
    {"bss_matrix_mixer_joint", "BssMatrixMixerJointFunc", Initial::None},
    {"bss_matrix_router", "BssMatrixRouterFunc", Initial::None},
    {"websocket_server_open", "WebSocketServerOpenFunc", Initial::None},
    {"websocket_server_close", "WebSocketServerCloseFunc", Initial::None},
    {"websocket_client_open", "WebSocketClientOpenFunc", Initial::None},
    {"websocket_client_close", "WebSocketClientCloseFunc", Initial::None},
    {"file_open", "FileOpenFunc", Initial::None},
    {"file_close", "FileCloseFunc", Initial::None},
    {"file_copy", "FileCopyFunc", Initial::None},
    {"file_delete", "FileDeleteFunc", Initial::None},
    {"FILE_RENAME", "FileRenameFunc", Initial::None},
    {"FILE_READ", "FileReadFunc", Initial::None},
    {"FILE_READ_LINE", "FileReadLineFunc", Initial::None},
    {"FILE_SEEK", "FileSeekFunc", Initial::None},
    {"FILE_WRITE", "FileWriteFunc", Initial::None},
    {"FILE_WRITE_LINE", "FileWriteLineFunc", Initial::None},
    {"SET_PULSE_TIME", "SetPulseTimeFunc", Initial::None},
    {"MD5_VALUE", "Md5Func", Initial::None},
    {"raw_be", "RawBeFunc", Initial::None},
    {"raw_le", "RawLeFunc", Initial::None},
    {"get_ip_addr", "GetIPFunc", Initial::None},
    {"get_mac_addr", "GetMACFunc", Initial::None},
    {"play_sound", "PlaySoundFunc", Initial::None},
    {"wakeup_onlan", "WakeupOnLanFunc", Initial::None},
    {"save_var", "SaveParamFunc", Initial::None},
    {"load_var", "LoadParamFunc", Initial::None},
    {"delete_all_vars", "DeleteAllParamFunc", Initial::None},
    {"set_container_property", "SetContainerPropertyFunc", Initial::None},
    {"container_call", "ContainerCallFunc", Initial::None},
    {"tcp_send", "TcpSendFunc", Initial::None},
    {"udp_send", "UdpSendFunc", Initial::None},
};

// One expected translated name. The class serves as translation context and the registered name as
// source text, so both are needed to find the translation.
struct Alias
{
    const char* className;
    const char* name;
    // Held as UTF-8 and therefore read with QString::fromUtf8; fromLatin1 would turn each byte
    // into a character of its own.
    const char* translation;
};

// The functions that get a second key in the library's table. checkAliases relies on there being
// fourteen: 125 names plus 14 aliases give the 139 keys it expects.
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
    // Joins context and source text into a key such as "LengthStringFunc|length_string". A pair
    // without an entry gives a null QString, which Qt takes as "not translated here" and goes on
    // to the next translator or the source text.
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        return entries.value(QString::fromUtf8(context) + '|' + QString::fromUtf8(sourceText));
    }
    // No catalog is loaded into this object, so the base class would report it as empty even with
    // entries in the table.
    bool isEmpty() const override { return false; }

    // Maps "context|source" to the translation. The test fills it before installing the
    // translator.
    QHash<QString, QString> entries;
};

// Keeps a translator installed for the length of a scope, so that a test which returns early at a
// failed check does not leave its translations behind for the next one.
class InstalledTranslator
{
public:
    // Does not take ownership. The translator has to be declared before this object, so that it is
    // still alive when the destructor removes it.
    explicit InstalledTranslator(QTranslator* translator) : m_translator(translator)
    {
        QCoreApplication::installTranslator(m_translator);
    }
    ~InstalledTranslator() { QCoreApplication::removeTranslator(m_translator); }
    // With a copy, the first of the two to be destroyed would remove the translator while the
    // other still relied on it.
    InstalledTranslator(const InstalledTranslator&) = delete;
    InstalledTranslator& operator=(const InstalledTranslator&) = delete;

private:
    QTranslator* m_translator;
};

// Gives the keys expected in the library's and the context's tables. Upper-casing comes before
// sorting because '_' lies between the capital and the small letters: TIMELINE_CREATE sorts before
// TIME_TO_HOUR, but timeline_create after time_to_hour.
QStringList sortedUpperNames()
{
    QStringList names;
    for (const Row& row : rows)
        names << QString::fromLatin1(row.name).toUpper();
    std::sort(names.begin(), names.end());
    return names;
}

// Shared by both alias tests, whichever translator supplies the names. The translator has to be in
// place before the context passed in was built.
void checkAliases(const ContextFixture& context)
{
    Library* library = Library::of(context.ast);
    // The table grows to 125 + 14 keys while the function list stays at 125, because an alias is a
    // further key for an existing function and not a second function.
    QCOMPARE(library->table().size(), 139);
    QCOMPARE(library->functions().size(), 125);
    for (const Alias& alias : aliases) {
        const QString translation = QString::fromUtf8(alias.translation);
        Function* byName = context.ast->findFunction(alias.name);
        QVERIFY(byName);
        // Both sides are C strings, which QCOMPARE compares by content and not by address.
        QCOMPARE(byName->metaObject()->className(), alias.className);
        QCOMPARE(byName->aliases(), QStringList{translation});
        QVERIFY(library->contains(translation));
        QCOMPARE(library->table().value(translation), byName);
        // The library's table and the context's lookup are separate ways to a function, and both
        // have to end at the same object.
        QCOMPARE(context.ast->findFunction(translation), byName);
    }
    QCOMPARE(context.errors, QStringList());
    QCOMPARE(context.warnings, QStringList());
}

} // namespace

// The test functions build their own ContextFixture, so errors, results and installed translators
// of one do not carry over to the next.
class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. Resources have to be ready by the time aliasesFromCatalog
    // loads its catalog from a ":/" path.
    void initTestCase()
    {
        prepareTestProcess();
        initResources();
    }
    // Runs after the last test, when the contexts, which are local to the test functions, are
    // gone.
    void cleanupTestCase() { ObjectPools::destroy(); }

    void registry_data();
    void registry();
    void keysWithoutCatalog();
    void aliasesFromTranslator();
    void aliasesFromCatalog();
    void namesAreCaseInsensitiveInCalls();
    void userFunctionNamedLikeBuiltin_data();
    void userFunctionNamedLikeBuiltin();
    void failedCallYieldsCurrentResult();
    void eachCallMakesItsOwnResult();
};

// Makes one row per built-in, tagged with its name. The index follows the table's order, so a
// function registered at the wrong place fails under its own tag.
void TestLibrary::registry_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("initial");
    int index = 0;
    for (const Row& row : rows) {
        // The enum travels as an int, a type the meta-type system already knows, and registry()
        // casts it back.
        QTest::newRow(row.name) << index++ << QString::fromLatin1(row.name)
                                << QString::fromLatin1(row.className) << int(row.initial);
    }
}

// Checks one built-in per run. The context is new each time and nothing has been called in it, so
// returnValue() still gives the starting value.
void TestLibrary::registry()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(int, initial);

    ContextFixture context;
    const QList<Function*> functions = context.ast->library()->functions();
    // Has to come before at(index), which requires an index inside the list.
    QCOMPARE(functions.size(), 125);
    Function* fn = functions.at(index);
    QCOMPARE(fn->name(), name.toUpper());
    QCOMPARE(QString::fromLatin1(fn->metaObject()->className()), className);
    QVERIFY(fn->inherits("BuiltinFunction"));
    QCOMPARE(context.ast->findFunction(name), fn);
    QCOMPARE(fn->parent(), context.ast);
    // These three are null for a built-in, so code that handles functions in general has to test
    // them before use.
    QVERIFY(!fn->body() && !fn->parameters() && !fn->returnType());

    const ValueRef result = fn->returnValue();
    // None and EmptyArray are settled inside the switch and return. The four number kinds leave
    // through default and share the checks below it.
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
    // Integer, Long and Float zeros are Double objects too, told apart by type code. For
    // length_string this means rawValue() 0.0 together with TypeCode::Long.
    auto* number = qobject_cast<Double*>(result.data());
    QVERIFY(number);
    QCOMPARE(number->rawValue(), 0.0);
    // The last branch can stand for Float0 without a test of its own, because None and EmptyArray
    // have already returned.
    const int expectedType = Initial(initial) == Initial::Double0    ? TypeCode::Double
                             : Initial(initial) == Initial::Integer0 ? TypeCode::Integer
                             : Initial(initial) == Initial::Long0    ? TypeCode::Long
                                                                     : TypeCode::Float;
    QCOMPARE(number->typeCode(), expectedType);
}

// No translator is installed here, so the table has to hold the 125 registered names and no
// aliases.
void TestLibrary::keysWithoutCatalog()
{
    ContextFixture context;
    Library* library = Library::of(context.ast);
    const QStringList expected = sortedUpperNames();
    // List comparison includes the order, so the table has to give its keys sorted.
    QCOMPARE(library->table().keys(), expected);
    for (Function* fn : library->functions())
        QCOMPARE(fn->aliases(), QStringList());
    QVERIFY(library->contains("LENGTH_STRING"));
    QVERIFY(library->contains("FILE_RENAME"));
    // The library wants the exact stored key, unlike the context's findFunction, which finds the
    // same function by its lower-case name.
    QVERIFY(!library->contains("length_string"));
    QVERIFY(!library->contains(QString::fromUtf8("字符串长度")));
    // A built-in without a translation must not leave an entry under an empty key.
    QVERIFY(!library->contains(QString()));
    // Every built-in stands in the context's table under its name and nothing else.
    QCOMPARE(context.ast->functions().keys(), expected);
    QCOMPARE(context.errors, QStringList());
}

// Uses known translations in place of a catalog. If AToIFunc asked for an alias, the extra "zahl"
// entry would raise the table to 140 keys and checkAliases would fail at 139.
void TestLibrary::aliasesFromTranslator()
{
    TableTranslator translator;
    for (const Alias& alias : aliases)
        translator.entries.insert(QString(alias.className) + '|' + alias.name,
                                  QString::fromUtf8(alias.translation));
    // Only the fourteen ask for an alias.
    translator.entries.insert("AToIFunc|atoi", "zahl");
    // Stands after the translator, so that it is removed before that is destroyed, and ahead of
    // the context, whose built-ins take their aliases while it is set up.
    InstalledTranslator installed(&translator);

    ContextFixture context;
    checkAliases(context);
    QVERIFY(!context.ast->findFunction("zahl"));

    // An alias is reserved just as a name is: a user function with the translated name is refused
    // with an error, and the lookup still gives the built-in.
    auto* user = new Function;
    user->setName(QString::fromUtf8("字符串长度"));
    context.ast->addFunction(user);
    QCOMPARE(context.errors,
             QStringList{QString::fromUtf8("Function 字符串长度 has already defined in library")});
    QCOMPARE(context.ast->findFunction(QString::fromUtf8("字符串长度")),
             context.ast->findFunction("length_string"));
    // The refused function was not taken over by the context, so the test deletes it.
    delete user;
}

// Holds the bundled catalog to the same table. The fourteen translations have to match it
// character for character, so a changed translation has to be changed in both places.
void TestLibrary::aliasesFromCatalog()
{
    QTranslator catalog;
    // If the catalog can't be loaded, the test ends here and nothing gets installed.
    QVERIFY(catalog.load(":/zh_CN.qm"));
    InstalledTranslator installed(&catalog);
    ContextFixture context;
    checkAliases(context);
}

// Lookup ignores case and surrounding spaces, so "LENGTH_STRING", "Length_String" and "
// length_string " have to give one and the same object.
void TestLibrary::namesAreCaseInsensitiveInCalls()
{
    ContextFixture context;
    Function* lengthString = context.ast->findFunction("LENGTH_STRING");
    QVERIFY(lengthString);
    QCOMPARE(context.ast->findFunction("Length_String"), lengthString);
    QCOMPARE(context.ast->findFunction(" length_string "), lengthString);
    // The opposite direction: this one is registered in capitals and asked for in small letters.
    Function* rename = context.ast->findFunction("file_rename");
    QVERIFY(rename);
    QCOMPARE(rename->metaObject()->className(), "FileRenameFunc");
}

// The name is what the user function is given, the key what it is reduced to: " Atoi " trimmed and
// upper-cased is "ATOI".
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

// A user function can't replace a built-in. The error quotes the reduced key and not the name as
// given, and the key still leads to the built-in afterwards.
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

// A failed call leaves the function's stored result alone, and the expression hands out that
// result. The steps go from no result at all to the starting value and on to the last successful
// result.
void TestLibrary::failedCallYieldsCurrentResult()
{
    // The expressions below are given no context, yet their messages arrive in this one, so it has
    // to exist before they are evaluated.
    ContextFixture context;

    // No result yet: the call expression warns and yields 0.
    FuncCallExpression noResult;
    noResult.setName("ITOA");
    noResult.setArguments(makeArguments({"1", "2"}));
    const ValueRef zero = noResult.evaluate();
    // The two messages differ in spelling: the error has the function's own lower-case text, the
    // warning the name set on the call.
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
    // The comparison is by object and not by number, so a new value that happened to be equal
    // would not pass.
    QCOMPARE(failing.evaluate(), initial);

    FuncCallExpression good;
    good.setName("hextoi");
    good.setArguments(makeArguments({"'ff'"}));
    const ValueRef success = good.evaluate();
    QVERIFY(success != initial);
    QCOMPARE(failing.evaluate(), success);
    // Both digits of 'ff' are 15, so the value is 15 * 16 + 15 = 255.
    QCOMPARE(qobject_cast<Double*>(success.data())->value(), 255.0);
    // The failing expression was evaluated twice, hence two equal entries. The expected text for
    // hextoi names atoi.
    QCOMPARE(context.errors,
             QStringList({"Too many atoi function arguments", "Too many atoi function arguments"}));
    QCOMPARE(context.warnings, QStringList());
}

// The first result is held while the same function runs again. If itoa wrote into one shared
// object, the first would read "2" as well.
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

// Provides main() with a QCoreApplication, which installing translators needs, but no GUI. The moc
// file is included afterwards because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
