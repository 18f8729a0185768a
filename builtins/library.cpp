/*
 * Creates one object for each row of a fixed table of built-in functions and builds an index from
 * names to those objects. The constructor makes two passes: the first creates, names and
 * initialises the functions, adds translated aliases and fills m_functions; the second reads the
 * finished names and aliases back and fills m_table. Both containers are written only there; the
 * other methods read them or connect a library with an AST. Translation catalogs must be in place
 * before a library is constructed, since the aliases are looked up once. install() supplies the
 * factory, and of() goes back from an AST to its Library.
 */
#include "library.h"

#include "bssfuncs.h"
#include "conversionfuncs.h"
#include "encodingfuncs.h"
#include "datetimefuncs.h"
#include "filefuncs.h"
#include "mathfuncs.h"
#include "networkfuncs.h"
#include "panelfuncs.h"
#include "stringfuncs.h"
#include "systemfuncs.h"
#include "timelinefuncs.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/double.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// The return value a function holds before its first call. The four zero kinds differ only in the
// type code put on the 0.0; None means that the Library constructor leaves alone whatever the
// function object started with.
enum class Initial { None, Double0, Integer0, Long0, Float0, EmptyArray };

// One row of the table below. It is a plain aggregate filled by position, so the order of the
// fields must match the order in the braces of each row.
struct Registration
{
    // Points to an instance of make<T>. Rows for different classes can share one array because
    // those instances all have this signature, and no function object exists until the constructor
    // calls it with the library as parent.
    Function* (*create)(QObject* parent);
    // Used as the function's name and, in rows with an alias, also as the source text of the
    // translation lookup. A new spelling in such a row must be carried into the catalogs too, or
    // the alias is lost. It is read as Latin-1.
    const char* name;
    Initial initial;
    // Whether the name is looked up in the catalogs for a translated alias (the class name
    // is the context; the names are marked for the catalog tools in the table).
    bool translatedAlias;
};

// Wraps the constructor of T, whose address C++ does not allow to be taken, in a function that can
// stand in the table. T must be constructible from a QObject* and convert to Function*; a row that
// breaks this does not compile.
template <class T> Function* make(QObject* parent)
{
    return new T(parent);
}

// Builds a new value object at each call, so two functions with the same kind of initial result do
// not share one. The abs_value row has Double0 and gets a Double with type code Double;
// length_string has Long0 and gets the same class with type code Long.
ValueRef initialResult(Initial initial)
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // enumerator that has no case here.
    switch (initial) {
    case Initial::Double0:
        return ValueRef(new Double(TypeCode::Double, 0.0));
    case Initial::Integer0:
        return ValueRef(new Double(TypeCode::Integer, 0.0));
    case Initial::Long0:
        return ValueRef(new Double(TypeCode::Long, 0.0));
    case Initial::Float0:
        return ValueRef(new Double(TypeCode::Float, 0.0));
    case Initial::EmptyArray:
        return ValueRef(new Array);
    case Initial::None:
        break;
    }
    // Reached for None. The constructor tests for None before it calls, so this
    // default-constructed reference is not stored in a function.
    return ValueRef();
}

// The order is part of the language's contract with its tools: keep it.
const Registration registrations[] = {
    {&make<CombineDeviceFunc>, QT_TRANSLATE_NOOP("CombineDeviceFunc", "combine_devices"), Initial::None,
     true},
    {&make<SetVirtualChannelCountFunc>, "set_virtual_channel_count", Initial::None, false},
    {&make<SetVirtualLevelCountFunc>, "set_virtual_level_count", Initial::None, false},
    {&make<DoPushFunc>, QT_TRANSLATE_NOOP("DoPushFunc", "do_push"), Initial::None, true},
    {&make<AbsValueFunc>, "abs_value", Initial::Double0, false},
    {&make<MaxValueFunc>, QT_TRANSLATE_NOOP("MaxValueFunc", "max_value"), Initial::Double0, true},
    {&make<MinValueFunc>, QT_TRANSLATE_NOOP("MinValueFunc", "min_value"), Initial::Double0, true},
    {&make<RandomNumberFunc>, "random_number", Initial::Double0, false},
    {&make<LengthStringFunc>, QT_TRANSLATE_NOOP("LengthStringFunc", "length_string"), Initial::Long0, true},
    {&make<CompareStringFunc>, QT_TRANSLATE_NOOP("CompareStringFunc", "compare_string"), Initial::Long0,
     true},
    {&make<FindStringFunc>, QT_TRANSLATE_NOOP("FindStringFunc", "find_string"), Initial::Double0, true},
    {&make<LeftStringFunc>, "left_string", Initial::None, false},
    {&make<RightStringFunc>, "right_string", Initial::None, false},
    {&make<LowerStringFunc>, QT_TRANSLATE_NOOP("LowerStringFunc", "lower_string"), Initial::None, true},
    {&make<UpperStringFunc>, QT_TRANSLATE_NOOP("UpperStringFunc", "upper_string"), Initial::None, true},
    {&make<MidStringFunc>, "mid_string", Initial::None, false},
    {&make<RemoveStringFunc>, "remove_string", Initial::None, false},
    {&make<LengthArrayFunc>, QT_TRANSLATE_NOOP("LengthArrayFunc", "length_array"), Initial::Long0, true},
    {&make<AToIFunc>, "atoi", Initial::Integer0, false},
    {&make<IToAFunc>, "itoa", Initial::None, false},
    {&make<AToLFunc>, "atol", Initial::Long0, false},
    {&make<FToAFunc>, "ftoa", Initial::None, false},
    {&make<AToFFunc>, "atof", Initial::Double0, false},
    {&make<IToHexFunc>, "itohex", Initial::None, false},
    {&make<HexToIFunc>, "hextoi", Initial::Integer0, false},
    {&make<UncombineDeviceFunc>, QT_TRANSLATE_NOOP("UncombineDeviceFunc", "uncombine_devices"), Initial::None,
     true},
    {&make<ExpValueFunc>, "exp_value", Initial::Double0, false},
    {&make<LogValueFunc>, "log_value", Initial::Double0, false},
    {&make<Log10ValueFunc>, "log10_value", Initial::Double0, false},
    {&make<PowerValueFunc>, "power_value", Initial::Double0, false},
    {&make<SqrtValueFunc>, "sqrt_value", Initial::Double0, false},
    {&make<IpClientOpenFunc>, "ip_client_open", Initial::None, false},
    {&make<IpBoundClientOpenFunc>, "ip_bound_client_open", Initial::None, false},
    {&make<FormatFunc>, "format", Initial::None, false},
    {&make<SinValueFunc>, "sin_value", Initial::Double0, false},
    {&make<CosValueFunc>, "cos_value", Initial::Double0, false},
    {&make<RebootFunc>, QT_TRANSLATE_NOOP("RebootFunc", "reboot"), Initial::None, true},
    {&make<IpClientCloseFunc>, QT_TRANSLATE_NOOP("IpClientCloseFunc", "ip_client_close"), Initial::None,
     true},
    {&make<IpServerOpenFunc>, QT_TRANSLATE_NOOP("IpServerOpenFunc", "ip_server_open"), Initial::None, true},
    {&make<IpServerCloseFunc>, "ip_server_close", Initial::None, false},
    {&make<DateToDayFunc>, "date_to_day", Initial::Integer0, false},
    {&make<DateToMonthFunc>, "date_to_month", Initial::Integer0, false},
    {&make<DateToYearFunc>, "date_to_year", Initial::Integer0, false},
    {&make<DayOfWeekFunc>, "day_of_week", Initial::Integer0, false},
    {&make<TimeToHourFunc>, "time_to_hour", Initial::Integer0, false},
    {&make<TimeToMinuteFunc>, "time_to_minute", Initial::Integer0, false},
    {&make<TimeToSecondFunc>, "time_to_second", Initial::Integer0, false},
    {&make<GetBufferCharFunc>, "get_buffer_char", Initial::EmptyArray, false},
    {&make<TypeCastFunc>, "type_cast", Initial::Double0, false},
    {&make<TimelineCreateFunc>, "timeline_create", Initial::Integer0, false},
    {&make<SetLengthArrayFunc>, "set_length_array", Initial::None, false},
    {&make<SetLengthStringFunc>, "set_length_string", Initial::None, false},
    {&make<TimelineKillFunc>, "timeline_kill", Initial::None, false},
    {&make<GetBufferStringFunc>, "get_buffer_string", Initial::None, false},
    {&make<TimelineActiveFunc>, "timeline_active", Initial::None, false},
    {&make<TimelinePauseFunc>, "timeline_pause", Initial::None, false},
    {&make<TimelineRestartFunc>, "timeline_restart", Initial::None, false},
    {&make<GetLastFunc>, "get_last", Initial::None, false},
    {&make<MaxLengthArrayFunc>, "max_length_array", Initial::None, false},
    {&make<MaxLengthStringFunc>, "max_length_string", Initial::None, false},
    {&make<GetMasterBuildFunc>, "get_master_build", Initial::None, false},
    {&make<GetSystemNumberFunc>, "get_system_number", Initial::None, false},
    {&make<Ch2WcFunc>, "ch_to_wc", Initial::None, false},
    {&make<Wc2ChFunc>, "wc_to_ch", Initial::None, false},
    {&make<DeviceIdFunc>, "device_id", Initial::None, false},
    {&make<ProcessStartFunc>, "process_start", Initial::None, false},
    {&make<OpenUrlFunc>, "url_open", Initial::None, false},
    {&make<ButtonTextFunc>, "button_text", Initial::None, false},
    {&make<ButtonPropertyFunc>, "button_property", Initial::None, false},
    {&make<SetButtonPropertyFunc>, "set_button_property", Initial::None, false},
    {&make<SetButtonStatePropertyFunc>, "set_button_state_property", Initial::None, false},
    {&make<PagePropertyFunc>, "page_property", Initial::None, false},
    {&make<SetPagePropertyFunc>, "set_page_property", Initial::None, false},
    {&make<ButtonStatePropertyFunc>, "button_state_property", Initial::None, false},
    {&make<ModbusCRC16Func>, "modbus_crc16", Initial::Integer0, false},
    {&make<Base64ToArrayFunc>, "base64_to_array", Initial::EmptyArray, false},
    {&make<ArrayToBase64Func>, "array_to_base64", Initial::EmptyArray, false},
    {&make<ArrayToFloatFunc>, "array_to_float", Initial::Float0, false},
    {&make<FloatToArrayFunc>, "float_to_array", Initial::EmptyArray, false},
    {&make<ArrayToDoubleFunc>, "array_to_double", Initial::Double0, false},
    {&make<DoubleToArrayFunc>, "double_to_array", Initial::EmptyArray, false},
    {&make<BssGainFunc>, "bss_gain_value", Initial::None, false},
    {&make<MakeBssCmdFunc>, "bss_make_cmd", Initial::None, false},
    {&make<EscapeBssCmdFunc>, "bss_escape_cmd", Initial::None, false},
    {&make<UnescapeBssCmdFunc>, "bss_unescape_cmd", Initial::None, false},
    {&make<BssGainMonoVolFunc>, "bss_gain_mono_vol", Initial::EmptyArray, false},
    {&make<BssGainMonoMuteFunc>, "bss_gain_mono_mute", Initial::EmptyArray, false},
    {&make<BssGainNInputVolFunc>, "bss_gain_ninput_vol", Initial::EmptyArray, false},
    {&make<BssGainNInputMuteFunc>, "bss_gain_ninput_mute", Initial::EmptyArray, false},
    {&make<BssMeterTriggerReadMeterFunc>, "bss_meter_trigger_meter", Initial::None, false},
    {&make<BssParaPresetFunc>, "bss_para_preset", Initial::EmptyArray, false},
    {&make<BssVenuePresetFunc>, "bss_venue_preset", Initial::EmptyArray, false},
    {&make<BssSourceMatrixFunc>, "bss_source_matrix", Initial::EmptyArray, false},
    {&make<BssSourceSelectorFunc>, "bss_source_selector", Initial::EmptyArray, false},
    {&make<BssMatrixMixerJointFunc>, "bss_matrix_mixer_joint", Initial::None, false},
    {&make<BssMatrixRouterFunc>, "bss_matrix_router", Initial::None, false},
    {&make<WebSocketServerOpenFunc>, "websocket_server_open", Initial::None, false},
    {&make<WebSocketServerCloseFunc>, "websocket_server_close", Initial::None, false},
    {&make<WebSocketClientOpenFunc>, "websocket_client_open", Initial::None, false},
    {&make<WebSocketClientCloseFunc>, "websocket_client_close", Initial::None, false},
    {&make<FileOpenFunc>, "file_open", Initial::None, false},
    {&make<FileCloseFunc>, "file_close", Initial::None, false},
    {&make<FileCopyFunc>, "file_copy", Initial::None, false},
    {&make<FileDeleteFunc>, "file_delete", Initial::None, false},
    {&make<FileRenameFunc>, "FILE_RENAME", Initial::None, false},
    {&make<FileReadFunc>, "FILE_READ", Initial::None, false},
    {&make<FileReadLineFunc>, "FILE_READ_LINE", Initial::None, false},
    {&make<FileSeekFunc>, "FILE_SEEK", Initial::None, false},
    {&make<FileWriteFunc>, "FILE_WRITE", Initial::None, false},
    {&make<FileWriteLineFunc>, "FILE_WRITE_LINE", Initial::None, false},
    {&make<SetPulseTimeFunc>, "SET_PULSE_TIME", Initial::None, false},
    {&make<Md5Func>, "MD5_VALUE", Initial::None, false},
    {&make<RawBeFunc>, "raw_be", Initial::None, false},
    {&make<RawLeFunc>, "raw_le", Initial::None, false},
    {&make<GetIPFunc>, "get_ip_addr", Initial::None, false},
    {&make<GetMACFunc>, "get_mac_addr", Initial::None, false},
    {&make<PlaySoundFunc>, "play_sound", Initial::None, false},
    {&make<WakeupOnLanFunc>, "wakeup_onlan", Initial::None, false},
    {&make<SaveParamFunc>, "save_var", Initial::None, false},
    {&make<LoadParamFunc>, "load_var", Initial::None, false},
    {&make<DeleteAllParamFunc>, "delete_all_vars", Initial::None, false},
    {&make<SetContainerPropertyFunc>, "set_container_property", Initial::None, false},
    {&make<ContainerCallFunc>, "container_call", Initial::None, false},
    {&make<TcpSendFunc>, "tcp_send", Initial::None, false},
    {&make<UdpSendFunc>, "udp_send", Initial::None, false},
};

} // namespace

// The second pass works from name() and aliases() rather than from the rows, so the index holds
// the names in the form the function objects keep them: the row says max_value, the key is the
// upper-cased name.
Library::Library(QObject* parent) : FunctionLibrary(parent)
{
    // Table order becomes the order of m_functions and so of functions(). It cannot be recovered
    // from m_table, because a QMap sorts by key.
    for (const Registration& entry : registrations) {
        // With the library as QObject parent, a function is deleted together with it unless
        // something else takes over as parent first.
        Function* function = entry.create(this);
        function->setName(QString::fromLatin1(entry.name));
        // Rows with None skip the call, so a value set by the function's own constructor is not
        // overwritten with an empty reference.
        if (entry.initial != Initial::None)
            function->setReturnValue(initialResult(entry.initial));
        // Two strings have to agree with the catalogs: the class name as context and the row's
        // name as source text. For max_value these are MaxValueFunc and max_value, just as
        // QT_TRANSLATE_NOOP marks them. className() answers with the nearest class that has
        // Q_OBJECT, so a class without that macro would be looked up in its base class's context
        // and miss its alias.
        if (entry.translatedAlias) {
            const QString alias =
                QCoreApplication::translate(function->metaObject()->className(), entry.name);
            // Untranslated, the answer is the name itself, which is no second name. Keeping it
            // as an alias would put a lower-case key into the context's function table that
            // no lookup reaches and that would be taken for a user function when the program
            // is written.
            if (alias.compare(function->name(), Qt::CaseInsensitive) != 0)
                function->addAlias(alias);
        }
        m_functions.append(function);
    }
    // The function's own name comes first in keys, followed by the aliases that differ from all
    // earlier keys when case is ignored. With the name MAX_VALUE and the aliases Maximum, MAXIMUM
    // and max_value, keys ends as MAX_VALUE and Maximum: the first spelling wins and the others
    // get no entry.
    for (Function* function : qAsConst(m_functions)) {
        QStringList keys{function->name()};
        for (const QString& alias : function->aliases()) {
            const bool taken = std::any_of(keys.cbegin(), keys.cend(), [&](const QString& key) {
                return key.compare(alias, Qt::CaseInsensitive) == 0;
            });
            if (!taken)
                keys.append(alias);
        }
        // QMap::insert replaces the value of an equal key, so if two functions share a key, the
        // one later in the table answers to it while m_functions still holds both. The test above
        // compares only the keys of one function.
        for (const QString& key : qAsConst(keys))
            m_table.insert(key, function);
    }
}

// Looks only at the index made in the constructor, so an alias added to a function later is not
// found. Case matters here, unlike in the constructor's duplicate test: a key Maximum does not
// answer to MAXIMUM.
bool Library::contains(const QString& name) const
{
    return m_table.contains(name);
}

// The lambda captures nothing and makes a new Library at each call, with the owner as QObject
// parent and so responsible for deleting it. Converting AST* to QObject* needs the full class,
// hence the include of ast.h.
void Library::install()
{
    FunctionLibrary::setFactory([](AST* owner) -> FunctionLibrary* { return new Library(owner); });
}

// The cast gives null for a missing library as well as for a FunctionLibrary of another class, so
// one null check by the caller covers both of these and a null ast.
Library* Library::of(const AST* ast)
{
    return ast ? qobject_cast<Library*>(ast->library()) : nullptr;
}
