/*
 * Keeps one program's symbols, types, functions, calls, handlers and statement lists, and reads or
 * writes them as one program object. A name is resolved in the visible locals first, the current
 * call's parameters before the table entries from m_localBase on, and then in the globals. Changes
 * to these tables call scopeChanged or globalsChanged, so that what was worked out from the old
 * names can be told stale. registerBuiltins enters the built-in symbols and starts the timers for
 * the clock symbols and the timelines. A program that fails to read whole is thrown out by
 * discardProgram.
 */
#include "ast.h"

#include "controllerservices.h"
#include "devicecombinemanager.h"
#include "functionlibrary.h"
#include "levelassocmanager.h"
#include "networkpeers.h"
#include "storagemanager.h"

#include "model/array.h"
#include "model/buttonstatussaver.h"
#include "model/customtypeinfo.h"
#include "model/devchan.h"
#include "model/double.h"
#include "model/eventhandlers.h"
#include "model/exclusive.h"
#include "model/function.h"
#include "model/numbers.h"
#include "model/programevents.h"
#include "model/programio.h"
#include "model/statements.h"

#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDynamicPropertyChangeEvent>
#include <QSet>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <functional>

#include <atomic>

std::atomic<AST*> AST::s_current{nullptr};

// The saver of a device is made when it is first asked for. The table owns it through a
// unique_ptr, so the returned pointer stays good when entries for other devices are added.
ButtonStatusSaver* AST::buttonStatusSaver(int device)
{
    std::unique_ptr<ButtonStatusSaver>& saver = m_buttonStatusSavers[device];
    if (!saver)
        saver = std::make_unique<ButtonStatusSaver>();
    return saver.get();
}

std::atomic<quint64> AST::s_globalsGeneration{0};
// Counts the contexts made so far in the process: the first draws its scope stamps from 1 * 2^40
// upwards, the second from 2 * 2^40.
std::atomic<quint64> AST::s_scopeStampStarts{0};

void AST::setInstance(AST* ast)
{
    // The release order lets a thread that loads the pointer with acquire order see the context as
    // it stood before this call.
    s_current.store(ast, std::memory_order_release);
}

AST::AST(QObject* parent) : QObject(parent)
{
    // A block planned in a context that went may meet a new one at its address: stamps of
    // the two never meet, unless the old one drew 2^40 of them.
    m_lastScopeStamp = (s_scopeStampStarts.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
    globalsChanged();
    // Parent of the local values: addLocalSymbol hands them to it, so those still alive when the
    // context goes are deleted with it.
    m_temporaries = new QObject(this);
    m_combineManager = new DeviceCombineManager(this);
    m_levelAssocManager = new LevelAssocManager(this);
    m_storageManager = new StorageManager(this);
    NetworkPeers::Factory makePeers = NetworkPeers::factory();
    // Without an installed factory a plain NetworkPeers stands in, so m_networkPeers can be used
    // without a null check until the destructor.
    m_networkPeers = makePeers ? makePeers(this) : new NetworkPeers(this);
    if (FunctionLibrary::Factory makeLibrary = FunctionLibrary::factory()) {
        m_library = makeLibrary(this);
        // The library's functions are entered before any of the program, so a program function of
        // the same name is the one refused, and addFunction can name the library as the reason.
        for (Function* function : m_library->functions())
            addFunction(function);
    }
    m_localScope = false;
    m_holdTimer = new QTimer(this);
    m_holdTimer->setInterval(100);
    connect(m_holdTimer, &QTimer::timeout, this, &AST::holdTick);
}

AST::~AST()
{
    // The kept variables the last pass wrote, while they still stand.
    m_storageManager->flush();
    m_closing = true;
    // Nothing below may reach this context through the current-context pointer any more.
    if (s_current == this)
        s_current = nullptr;
    // The pending waits run bodies of this program with copies of its values.
    ControllerServices::current()->cancelAllWaits();
    // Drops the connections made to this object's signals: an error emitted during the teardown
    // below reaches no receiver.
    disconnect();
    for (int* id : {&m_timelineTimer, &m_tickTimer, &m_clockTimer}) {
        if (*id)
            killTimer(*id);
        *id = 0;
    }
    m_holdTimer->stop();
    // Input still waiting goes unrun, its blocks back to their pools.
    m_inputTurns.clear();
    // The peers go while the context is whole: their sockets' last signals find it closing.
    delete m_networkPeers;
    m_networkPeers = nullptr;
    delete m_mainLine;
    m_mainLine = nullptr;
    delete m_startList;
    m_startList = nullptr;
    qDeleteAll(m_handlers);
    m_handlers.clear();
    qDeleteAll(m_calls);
    m_calls.clear();
    globalsChanged();
    m_globals.clear();
    clearLocals();
    m_functions.clear();
    m_builtinSymbols.clear();
    m_customTypes.clear();
    m_builtinTypes.clear();
    m_exclusives.clear();
    m_createBuffers.clear();
    m_toItems.clear();
    // The timelines themselves go with the children.
    m_timelines.clear();
    // These point at built-in symbols, which are children of the context and are deleted after
    // this body has run. They are cleared together with the tables, so the null checks in
    // updateDateTime and timerEvent hold from here on.
    m_getTimer = m_getPulseTime = m_pushChannel = m_releaseChannel = nullptr;
    m_pushDevChan = m_releaseDevChan = nullptr;
    m_date = m_time = m_day = nullptr;
    delete m_lastEvent;
    m_lastEvent = nullptr;
    closeAllFiles();
}

bool AST::event(QEvent* event)
{
    // Compile mode is switched from outside through the dynamic property "compile". Removing the
    // property sends the same event, and the invalid value read then counts as false.
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "compile")
        m_compileMode = property("compile").toBool();
    return QObject::event(event);
}

void AST::setProgramName(const QString& name)
{
    // The first name that is not empty stays. A later one is ignored until discardProgram clears
    // the name, so a program object read into an already named context does not rename it.
    if (!m_programName.isEmpty() || m_programName == name)
        return;
    m_programName = name;
}

// ---------------------------------------------------------------- symbols

void AST::checkDevice(BasicType* value)
{
    // Kind and tag are compared first because they are cheap; the cast is made for values that
    // claim to be devices.
    if (!value || value->kind() != BasicType::Kind::Other || value->valueTag() != ValueTag::Device)
        return;
    auto* device = qobject_cast<Device*>(value);
    if (!device)
        return;
    // The first rule broken is the one reported: device 5 with port 0 and system -1 gives the port
    // message alone. The check only reports, and the symbol stays in its table.
    const DeviceAddress a = device->address();
    if (a.device < 0)
        emit error(QObject::tr("Device id less than 0 is not valid"));
    else if (a.device > DeviceRange::MaxId)
        emit error(tr("Device id cannot be greater than 46999"));
    else if (a.port < 1)
        emit error(QObject::tr("Devcie port less than 1 is not valid"));
    else if (a.system < 0)
        emit error(QObject::tr("Device system number less than 0 is not valid"));
}

bool AST::isBuiltinSymbol(const BasicType* value) const
{
    if (!value)
        return false;
    // The name alone is not enough: the entry must be this very object. save relies on it to leave
    // out the built-ins while still writing a program symbol that bears such a name.
    auto it = m_builtinSymbols.constFind(value->name());
    return it != m_builtinSymbols.constEnd() && it.value() == value;
}

void AST::replaceBuiltinReferences(BasicType* old, BasicType* replacement)
{
    for (auto it = m_builtinSymbols.begin(); it != m_builtinSymbols.end(); ++it) {
        if (it.value() == old)
            it.value() = replacement;
    }
    auto* number = doubleCast(replacement);
    // addGlobalSymbol calls this after finding both values to be numbers, so a slot that pointed
    // at the old number gets the new one. A slot left alone would point at a deleted object, which
    // timerEvent would write to on its next tick.
    for (Double** slot : {&m_getTimer, &m_getPulseTime, &m_pushChannel, &m_releaseChannel}) {
        if (*slot == old)
            *slot = number;
    }
}

void AST::addGlobalSymbol(BasicType* value)
{
    if (!value)
        return;
    globalsChanged();
    // The name is copied, since it is still needed as the key after the older symbol has been
    // deleted.
    const QString key = value->name();
    auto it = m_globals.find(key);
    if (it == m_globals.end()) {
        m_globals.insert(key, value);
        value->setParent(this);
        value->m_global = true;
        checkDevice(value);
        return;
    }
    BasicType* existing = it.value();
    if (existing == value)
        return;
    auto* a = doubleCast(existing);
    auto* b = doubleCast(value);
    // The same constant may be defined twice when both definitions are numbers of equal value; the
    // later object then takes the place of the earlier. Two constants of 5 pass, while 5 and 6, or
    // a constant and a variable, end in the error below.
    if (a && b && a->isConstant() && b->isConstant() && numbersEqual(a->value(), b->value())) {
        // The references move before the old object is deleted, so that neither the built-in table
        // nor the cached slots are left with a dangling pointer.
        replaceBuiltinReferences(existing, value);
        m_globals.erase(it);
        delete existing;
        m_globals.insert(key, value);
        value->setParent(this);
        value->m_global = true;
        checkDevice(value);
        return;
    }
    // The refused value is not entered and its parent is left as it was; the symbol already in the
    // table stays in force.
    emit error(tr("Symbol [%1] already defined in current scope").arg(key));
}

void AST::addLocalSymbol(BasicType* value)
{
    if (!value)
        return;
    // The comparison below reads the name of each visible entry without a null check, so entries
    // whose value is gone must leave first.
    if (m_forgottenLocals != 0)
        pruneLocalSymbols();
    const QString& key = value->name();
    // A parameter of the current call counts as taken too. Entries below m_localBase are hidden
    // and do not, so a called body may use a name of its caller again.
    bool taken = frameInScope() && frameValue(m_frame, key);
    for (int i = m_localBase; i < m_locals.size() && !taken; ++i)
        taken = sameName(m_locals.at(i)->name(), key);
    if (taken) {
        emit error(tr("Symbol [%1] already defined in current scope").arg(key));
        return;
    }
    m_locals.append(value);
    value->m_localOf = this;
    // The same value may be entered more than once, so its entries are counted; releaseLocalEntry
    // cuts the link to the context when the last one goes.
    ++value->m_localEntries;
    scopeChanged();
    if (value->parent() != m_temporaries)
        value->setParent(m_temporaries);
    // Block variables are mostly numbers, which are never devices.
    if (value->kind() == BasicType::Kind::Other)
        checkDevice(value);
}

// Lists the name just added, then the parameters and the visible table entries. An empty list
// means that a parameter is gone and the names cannot be relied on. Table entries are read without
// a null check, so the visible part must have been pruned.
void AST::keepNamesInScope(const QString& key, std::vector<QString>* seen) const
{
    seen->clear();
    const CallFrame* frame = frameInScope();
    if (frame &&
        std::find(frame->values, frame->values + frame->count, nullptr) != frame->values + frame->count)
        return;
    seen->push_back(key);
    if (frame) {
        for (int i = 0; i < frame->count; ++i)
            seen->push_back(frame->values[i]->name());
    }
    for (int i = m_localBase; i < m_locals.size(); ++i)
        seen->push_back(m_locals.at(i)->name());
}

// Lists the names in scope without the last `skipped` table entries. With 2 parameters,
// m_localBase 2, a table of 5 and 1 skipped, end is 4 and the list holds 2 + 4 - 2 = 4 names.
// False, with an empty list, when a value in scope may be gone or the skipped entries reach below
// the visible part.
bool AST::namesInScope(int skipped, std::vector<QString>* names) const
{
    names->clear();
    const int end = m_locals.size() - skipped;
    if (m_forgottenLocals != 0 || end < m_localBase)
        return false;
    const CallFrame* frame = frameInScope();
    const int parameters = frame ? frame->count : 0;
    names->reserve(size_t(parameters + end - m_localBase));
    for (int i = 0; i < parameters; ++i) {
        if (!frame->values[i]) {
            names->clear();
            return false;
        }
        names->push_back(frame->values[i]->name());
    }
    for (int i = m_localBase; i < end; ++i)
        names->push_back(m_locals.at(i)->name());
    return true;
}

bool AST::addLocalSymbolCounted(BasicType* value)
{
    const int before = m_locals.size();
    addLocalSymbol(value);
    return m_locals.size() > before;
}

void AST::releaseLocalEntry(BasicType* value)
{
    if (--value->m_localEntries <= 0) {
        value->m_localEntries = 0;
        value->m_localOf = nullptr;
    }
}

// Takes a value out of the whole local scope, hidden entries and outer calls included. Its places
// are set to null and not removed, because hideLocalSymbols has handed out table positions that
// must stay right. pruneLocalSymbols later closes the gaps in the visible part.
void AST::forgetLocal(BasicType* value)
{
    ++m_forgottenLocals;
    scopeChanged();
    for (BasicType*& entry : m_locals) {
        if (entry == value)
            entry = nullptr;
    }
    for (CallFrame* frame = m_frame; frame; frame = frame->previous) {
        BasicType** const end = frame->values + frame->count;
        if (std::find(frame->values, end, value) == end)
            continue;
        std::replace(frame->values, end, value, static_cast<BasicType*>(nullptr));
        // Its names no longer all stand: its stamp would say they do.
        frame->stamp = 0;
    }
    value->m_localEntries = 0;
    value->m_localOf = nullptr;
}

// Finds a parameter by name and passes over the slots of values that are gone. `place` is written
// on a hit only, so callers may leave it unset or null.
BasicType* AST::frameValue(const CallFrame* frame, const QString& name, int* place)
{
    for (int i = 0; i < frame->count; ++i) {
        BasicType* value = frame->values[i];
        if (value && sameName(value->name(), name)) {
            if (place)
                *place = i;
            return value;
        }
    }
    return nullptr;
}

quint64 AST::drawScopeStamp() const
{
    // A scope that holds anything gets a new stamp at each draw. With no locals and no frame there
    // is nothing to tell apart, so the empty scope keeps one stamp for as long as isLiveStamp
    // accepts it.
    if (!m_locals.isEmpty() || m_frame)
        return ++m_lastScopeStamp;
    if (!isLiveStamp(m_emptyScopeStamp))
        m_emptyScopeStamp = ++m_lastScopeStamp;
    return m_emptyScopeStamp;
}

// Empties the local scope without deleting a value. Callers that want the values gone must collect
// them first, as discardProgram does with localSymbols.
void AST::clearLocals()
{
    // The parameters of running calls leave the scope too; their frames stay empty.
    for (CallFrame* frame = m_frame; frame; frame = frame->previous) {
        for (int i = 0; i < frame->count; ++i) {
            if (BasicType* value = frame->values[i]) {
                value->m_localEntries = 0;
                value->m_localOf = nullptr;
                frame->values[i] = nullptr;
            }
        }
    }
    m_frame = nullptr;
    m_frameInScope = false;
    for (BasicType* value : qAsConst(m_locals)) {
        if (value) {
            value->m_localEntries = 0;
            value->m_localOf = nullptr;
        }
    }
    m_locals.clear();
    m_localBase = 0;
    m_forgottenLocals = 0;
    // An empty table cannot hold a name twice, so removeLocalEntry may search by pointer again.
    m_localsMayRepeat = false;
    scopeChanged();
}

// Goes by name: whichever value stands under it leaves the table, and it is not deleted.
// forgetGlobal differs in that it drops an entry only when it is this very object.
void AST::removeGlobalSymbol(BasicType* value)
{
    globalsChanged();
    if (!value)
        return;
    auto it = m_globals.find(value->name());
    if (it != m_globals.end()) {
        it.value()->m_global = false;
        m_globals.erase(it);
    }
}

void AST::forgetGlobal(BasicType* value)
{
    globalsChanged();
    value->m_global = false;
    auto it = m_globals.find(value->name());
    if (it != m_globals.end() && it.value() == value)
        m_globals.erase(it);
    // The built-in table is checked for the same object too, since an entry left behind would
    // dangle once the value is deleted. A replacement that already stands under the name is kept.
    auto builtin = m_builtinSymbols.find(value->name());
    if (builtin != m_builtinSymbols.end() && builtin.value() == value)
        m_builtinSymbols.erase(builtin);
}

void AST::removeLocalSymbol(QObject* value)
{
    removeLocalSymbol(qobject_cast<BasicType*>(value));
}

void AST::removeLocalSymbol(BasicType* value)
{
    if (!value)
        return;
    const QString& key = value->name();
    // Parameters are looked at first, in the order findLocal uses, so the symbol removed is the
    // one a lookup would have found. One call takes away one entry.
    if (frameInScope() && takeFromFrame(key))
        return;
    for (int i = m_localBase; i < m_locals.size(); ++i) {
        BasicType* entry = m_locals.at(i);
        if (entry && sameName(entry->name(), key)) {
            releaseLocalEntry(entry);
            m_locals.remove(i);
            scopeChanged();
            return;
        }
    }
}

bool AST::takeFromFrame(const QString& name)
{
    int place = 0;
    BasicType* value = frameValue(m_frame, name, &place);
    if (!value)
        return false;
    releaseLocalEntry(value);
    // The slot is emptied and the others are not moved up, so the remaining parameters keep the
    // places that searchLocals gives as hints.
    m_frame->values[place] = nullptr;
    scopeChanged();
    return true;
}

void AST::removeLocalEntry(BasicType* value)
{
    if (!hasLocalEntry(value))
        return;
    // Once showLocalSymbols has uncovered older entries beneath newer ones, a name may stand
    // twice. The value then leaves only if a lookup of its name finds it; otherwise another entry
    // would be removed in its stead.
    if (m_localsMayRepeat) {
        if (findLocal(value->name()) == value)
            removeLocalSymbol(value);
        return;
    }
    // A block's variables stand at the end of the table, so it is searched first.
    for (int i = m_locals.size() - 1; i >= m_localBase; --i) {
        if (m_locals.at(i) == value) {
            releaseLocalEntry(value);
            // Taking the last entry moves nothing, which is the usual case when a block ends; an
            // entry further down shifts those after it.
            if (i == m_locals.size() - 1)
                m_locals.removeLast();
            else
                m_locals.remove(i);
            scopeChanged();
            return;
        }
    }
    if (const CallFrame* frame = frameInScope()) {
        if (std::find(frame->values, frame->values + frame->count, value) != frame->values + frame->count)
            takeFromFrame(value->name());
    }
}

// Tries the name as given, then its normalised form. The second search is skipped for a name that
// is already plain, as it would look for the same key again.
BasicType* AST::findGlobal(const QString& name) const
{
    auto it = m_globals.constFind(name);
    if (it != m_globals.constEnd())
        return it.value();
    if (isPlainNormalizedName(name))
        return nullptr;
    const QString key = normalizedName(name);
    if (key.isEmpty())
        return nullptr;
    return m_globals.value(key, nullptr);
}

// Searches parameters, then visible table entries, first with the name as given and then
// normalised, like findGlobal. Within the table the entry nearest m_localBase wins, which matters
// when a name stands twice.
BasicType* AST::findLocal(const QString& name) const
{
    auto firstWithKey = [this](const QString& key, bool* found) -> BasicType* {
        if (const CallFrame* frame = frameInScope()) {
            if (BasicType* value = frameValue(frame, key)) {
                *found = true;
                return value;
            }
        }
        for (int i = m_localBase; i < m_locals.size(); ++i) {
            BasicType* entry = m_locals.at(i);
            if (entry && sameName(entry->name(), key)) {
                *found = true;
                return entry;
            }
        }
        *found = false;
        return nullptr;
    };
    bool found = false;
    BasicType* value = firstWithKey(name, &found);
    if (found || isPlainNormalizedName(name))
        return value;
    const QString key = normalizedName(name);
    if (key.isEmpty())
        return nullptr;
    return firstWithKey(key, &found);
}

// Compares the name as given, without a second try in normalised form. `hint` numbers parameters
// and visible entries in one row: with 2 parameters and m_localBase 4, the table entry at 6 gets 2
// + 6 - 4 = 4. It is left untouched when nothing is found.
BasicType* AST::searchLocals(const QString& name, int* hint) const
{
    int frameCount = 0;
    if (const CallFrame* frame = frameInScope()) {
        int place = 0;
        if (BasicType* value = frameValue(frame, name, &place)) {
            if (hint)
                *hint = place;
            return value;
        }
        frameCount = frame->count;
    }
    for (int i = m_localBase; i < m_locals.size(); ++i) {
        BasicType* entry = m_locals.at(i);
        if (entry && sameName(entry->name(), name)) {
            if (hint)
                *hint = frameCount + i - m_localBase;
            return entry;
        }
    }
    return nullptr;
}

// The name must already be normalised, since the globals are asked once with it as it stands;
// lookup takes a name in any form.
BasicType* AST::lookupNormalized(const QString& name) const
{
    if (BasicType* local = findLocalNormalized(name))
        return local;
    return m_globals.value(name, nullptr);
}

BasicType* AST::lookup(const QString& name) const
{
    // Locals hide globals of the same name, but they are searched only while m_localScope is set.
    if (m_localScope) {
        if (BasicType* local = findLocal(name))
            return local;
    }
    return findGlobal(name);
}

// Takes the entries from `from` on off the table in one go, provided they are exactly `values` in
// that order. With a table of 5 and `from` 3, two values are expected. All are compared before the
// first is released, so on false the table is unchanged and the caller has to remove them one by
// one.
bool AST::removeTrailingLocals(int from, const QVector<QPointer<BasicType>>& values)
{
    if (from < m_localBase || m_locals.size() - from != values.size())
        return false;
    for (int i = 0; i < values.size(); ++i) {
        // A value deleted meanwhile matches as well: its QPointer is null, and so is the entry
        // that forgetLocal left.
        if (m_locals.at(from + i) != values.at(i).data())
            return false;
    }
    for (int i = from; i < m_locals.size(); ++i) {
        if (BasicType* entry = m_locals.at(i))
            releaseLocalEntry(entry);
    }
    // Null entries may go here while m_forgottenLocals still counts them. That costs one more
    // look: the next pruneLocalSymbols finds none and sets the count to 0.
    m_locals.resize(from);
    if (m_locals.isEmpty())
        m_localsMayRepeat = false;
    scopeChanged();
    return true;
}

// Hides the present table entries by moving the base to the end. The old base is returned and must
// be handed to showLocalSymbols, with nested calls undone in reverse order.
int AST::hideLocalSymbols()
{
    const int hidden = m_localBase;
    m_localBase = m_locals.size();
    scopeChanged();
    return hidden;
}

void AST::showLocalSymbols(int hidden)
{
    // With 3 entries hidden from base 0 and 2 added since, showing them again makes all 5 visible.
    // The 2 were checked only against each other, so a name may now stand twice. If the newer
    // entries have gone before, no repeat can arise here.
    if (m_locals.size() > m_localBase && hidden < m_localBase)
        m_localsMayRepeat = true;
    // The table may have become shorter than the base that was kept, so the base is held within
    // it.
    m_localBase = qBound(0, hidden, m_locals.size());
    if (m_locals.isEmpty())
        m_localsMayRepeat = false;
    scopeChanged();
}

// Lists the locals of all running calls, hidden ones included, and merges parameters and table
// entries in the order they came into being. The QPointers let a caller delete values while going
// through the list and notice those that went along with another.
QVector<AST::LocalEntry> AST::localSymbols()
{
    pruneLocalSymbols();
    // Each frame's parameters stand where its call began in the table, outer calls first.
    QVector<const CallFrame*> frames;
    // The frames are linked from the innermost call outwards; prepending turns them round.
    for (const CallFrame* frame = m_frame; frame; frame = frame->previous)
        frames.prepend(frame);
    QVector<LocalEntry> entries;
    entries.reserve(m_locals.size());
    auto appendValue = [&entries](BasicType* value) {
        if (value)
            entries.append(LocalEntry(value->name(), QPointer<QObject>(value)));
    };
    int next = 0;
    for (const CallFrame* frame : qAsConst(frames)) {
        // For a frame with tableBase 2 and a table of 4, entries 0 and 1 come first, then the
        // parameters, then entries 2 and 3. The table may have shrunk below tableBase, hence the
        // smaller of the two.
        for (; next < qMin(frame->tableBase, m_locals.size()); ++next)
            appendValue(m_locals.at(next));
        for (int i = 0; i < frame->count; ++i)
            appendValue(frame->values[i]);
    }
    for (; next < m_locals.size(); ++next)
        appendValue(m_locals.at(next));
    return entries;
}

// Lists what a lookup can reach at this moment, in the order it searches: the parameters, then the
// table from m_localBase on. Slots of values that are gone are left out.
QVector<BasicType*> AST::visibleLocals() const
{
    QVector<BasicType*> values;
    if (const CallFrame* frame = frameInScope()) {
        for (int i = 0; i < frame->count; ++i) {
            if (BasicType* value = frame->values[i])
                values.append(value);
        }
    }
    for (int i = m_localBase; i < m_locals.size(); ++i) {
        if (BasicType* value = m_locals.at(i))
            values.append(value);
    }
    return values;
}

void AST::pruneLocalSymbols()
{
    // Entries whose value is gone leave the part in scope. Hidden entries stay where they are,
    // so the places callers hid them at stay right.
    if (m_forgottenLocals == 0)
        return;
    scopeChanged();
    auto gone = [](const BasicType* entry) { return entry == nullptr; };
    const auto visible = m_locals.cbegin() + m_localBase;
    if (std::any_of(visible, m_locals.cend(), gone)) {
        const int base = m_localBase;
        m_locals.erase(std::remove_if(m_locals.begin() + base, m_locals.end(), gone), m_locals.end());
    }
    // The count goes back to 0 only when no null entry is left anywhere. While a hidden one
    // remains it stays up, so the part uncovered later is pruned as well.
    if (std::none_of(m_locals.cbegin(), m_locals.cend(), gone))
        m_forgottenLocals = 0;
}

// ---------------------------------------------------------------- program tables

void AST::addFunction(Function* function)
{
    if (!function)
        return;
    // An alias equal to the function's name, or given twice, is dropped here; otherwise the
    // function would be reported as clashing with itself.
    QStringList names{function->name()};
    for (const QString& alias : function->aliases()) {
        if (!names.contains(alias))
            names.append(alias);
    }
    // Each name is entered or refused by itself: a function whose alias is taken can still be
    // called by its other names.
    for (const QString& name : qAsConst(names)) {
        if (!m_functions.contains(name)) {
            globalsChanged();
            m_functions.insert(name, function);
            function->setParent(this);
            continue;
        }
        const QString upper = name.toUpper();
        if (m_library && m_library->contains(name))
            emit error(tr("Function %1 has already defined in library").arg(upper));
        else
            emit error(tr("Function %1 is already defined").arg(upper));
    }
}

Function* AST::findFunction(const QString& name) const
{
    return m_functions.value(normalizedName(name), nullptr);
}

void AST::addCall(CallRoutine* routine)
{
    if (!routine)
        return;
    // Calls are kept under the normalised name, the same form findCallRoutine asks with. A second
    // routine of that name is refused and the first stays.
    const QString key = normalizedName(routine->name());
    if (m_calls.contains(key)) {
        emit error(QObject::tr("Call %1 is already defined").arg(key));
        return;
    }
    m_calls.insert(key, routine);
    routine->setParent(this);
}

CallRoutine* AST::findCallRoutine(const QString& name) const
{
    return m_calls.value(normalizedName(name), nullptr);
}

void AST::addExclusive(Exclusive* group)
{
    if (!group)
        return;
    m_exclusives.append(group);
    group->setParent(this);
}

void AST::addEventHandler(EventHandler* handler)
{
    if (!handler)
        return;
    m_handlers.append(handler);
    handler->setParent(this);
}

void AST::setStartList(StatementList* list)
{
    // Setting the list that is already there must do nothing: it would be deleted below and then
    // kept. A null list removes the present one, which discardProgram uses.
    if (list == m_startList)
        return;
    delete m_startList;
    m_startList = list;
    if (list)
        list->setParent(this);
}

void AST::setMainLine(StatementList* list)
{
    if (list == m_mainLine)
        return;
    delete m_mainLine;
    m_mainLine = list;
    if (list)
        list->setParent(this);
}

void AST::setCreateBuffer(const DeviceAddress& address, const QString& name)
{
    const QString key = normalizedName(name);
    // A name that normalises to nothing would leave an entry that refers to no symbol, so it is
    // ignored.
    if (key.isEmpty())
        return;
    m_createBuffers.insert(address, key);
}

void AST::expandDevice(const Device* device, QVector<DeviceAddress>& list) const
{
    if (device)
        expandAddress(device->address(), list);
}

void AST::expandAddress(const DeviceAddress& address, QVector<DeviceAddress>& list) const
{
    m_combineManager->resolve(address, list);
}

void AST::addToItem(int device, int channel)
{
    m_toItems.append(qMakePair(device, channel));
}

// ---------------------------------------------------------------- structure types

int AST::registerCustomType(CustomTypeInfo* info)
{
    if (!info)
        return 0;
    // The id follows from the number of types: the first gets FirstCustom, the third FirstCustom +
    // 2. This gives no id twice as long as the ids run without gaps and no single type is taken
    // out. 0 stands for no type, here and in customType.
    const int id = TypeCode::FirstCustom + m_customTypes.size();
    m_customTypes.insert(id, info);
    info->setParent(this);
    return id;
}

CustomTypeInfo* AST::customType(int id) const
{
    if (id == 0)
        return nullptr;
    return m_customTypes.value(id, nullptr);
}

int AST::customTypeId(const QString& name) const
{
    // Asked for every name the scanner reads. Case folding keeps the length of a text, so only
    // a type name of the same length can match; most names are passed by without a comparison.
    for (auto it = m_customTypes.constBegin(); it != m_customTypes.constEnd(); ++it) {
        if (it.value() && it.value()->name().size() == name.size() &&
            it.value()->name().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return -1;
}

// ---------------------------------------------------------------- built-ins and clocks

void AST::defineBuiltin(BasicType* value)
{
    value->setScope(Scope::StackVar);
    // The value must be a constant before it is entered, since addGlobalSymbol lets equal
    // definitions replace one another only between constants.
    value->setConstant(true);
    value->setStorage(StorageClass::Volatile);
    value->setInitialized(true);
    addGlobalSymbol(value);
    // The equal-constant rule may have let this object replace an earlier one.
    if (findGlobal(value->name()) == value)
        m_builtinSymbols.insert(value->name(), value);
}

Double* AST::defineBuiltinNumber(const char* name, int typeCode, double value)
{
    auto* number = new Double(this);
    number->setTypeCode(typeCode);
    number->setName(QString::fromLatin1(name));
    number->setValue(value);
    defineBuiltin(number);
    return number;
}

Array* AST::defineBuiltinText(const char* name, int maxLength, const QByteArray& text)
{
    auto* array = new Array(this);
    // A CHAR text like any string variable: a comparison reads it as text from either side
    // (TIME == '08:00:00' compares all eight characters, not the first).
    array->setTypeCode(TypeCode::Char);
    array->setName(QString::fromLatin1(name));
    array->setMaxLength(maxLength);
    array->appendBytes(text);
    defineBuiltin(array);
    return array;
}

void AST::registerBuiltins()
{
    auto* devchan = new DevChanTypeInfo;
    // The ids are remembered so that save leaves these two types out; they are registered here and
    // not read from a program object.
    m_builtinTypes.insert(registerCustomType(devchan), devchan);
    auto* devlev = new DevLevTypeInfo;
    m_builtinTypes.insert(registerCustomType(devlev), devlev);

    defineBuiltinText("library_version", 6, "1.62");
    defineBuiltinNumber("first_virtual_device", TypeCode::Integer, 32768);
    defineBuiltinNumber("first_local_port", TypeCode::Integer, 2);
    defineBuiltinNumber("true", TypeCode::Char, 1);
    defineBuiltinNumber("false", TypeCode::Char, 0);
    defineBuiltinNumber("timeline_relative", TypeCode::Integer, 1);
    defineBuiltinNumber("timeline_absolute", TypeCode::Integer, 0);
    defineBuiltinNumber("timeline_once", TypeCode::Integer, 0);
    defineBuiltinNumber("timeline_repeat", TypeCode::Integer, 1);
    defineBuiltinNumber("ip_tcp", TypeCode::Char, 1);
    defineBuiltinNumber("ip_udp", TypeCode::Char, 2);
    defineBuiltinNumber("ip_udp_2way", TypeCode::Char, 3);
    m_pushChannel = defineBuiltinNumber("push_channel", TypeCode::Integer, 0);
    m_releaseChannel = defineBuiltinNumber("release_channel", TypeCode::Integer, 0);
    auto* dynamicDevice = new Device(DeviceAddress(36864, 1, 0), this);
    dynamicDevice->setName(QStringLiteral("dynamic_virtual_device"));
    defineBuiltin(dynamicDevice);
    defineBuiltinNumber("do_push_timed_infinite", TypeCode::Integer, 65535);
    defineBuiltinNumber("file_read_only", TypeCode::Char, 1);
    defineBuiltinNumber("file_rw_new", TypeCode::Char, 2);
    defineBuiltinNumber("file_rw_append", TypeCode::Char, 3);
    defineBuiltinNumber("xml_encode_types", TypeCode::Char, 1);
    defineBuiltinNumber("xml_encode_char_as_list", TypeCode::Char, 16);
    defineBuiltinNumber("xml_encode_le", TypeCode::Char, 32);
    defineBuiltinNumber("xml_decode_types", TypeCode::Char, 1);
    defineBuiltinNumber("xml_decode_no_preserve", TypeCode::Char, 16);
    defineBuiltinNumber("clkmgr_mode_network", TypeCode::Integer, 1);
    defineBuiltinNumber("clkmgr_mode_standalone", TypeCode::Integer, 2);
    defineBuiltinNumber("normal_standby", TypeCode::Integer, 1);
    defineBuiltinNumber("normal_wake", TypeCode::Integer, 3);
    defineBuiltinNumber("log_error", TypeCode::Integer, 1);
    defineBuiltinNumber("log_warning", TypeCode::Integer, 2);
    defineBuiltinNumber("log_info", TypeCode::Integer, 3);
    defineBuiltinNumber("log_debug", TypeCode::Integer, 4);
    defineBuiltinText("null_str", 0, QByteArray());
    defineBuiltinNumber("___reserved___", TypeCode::Integer, 0);
    m_getPulseTime = defineBuiltinNumber("get_pulse_time", TypeCode::Integer, 5);
    m_getTimer = defineBuiltinNumber("get_timer", TypeCode::Long, double(m_tickCount));
    // The start texts matter for their length: they give the day 3 characters and the date and
    // time 8 each. updateDateTime below puts the present values in at once.
    m_day = defineBuiltinText("day", 10, "MON");
    m_date = defineBuiltinText("date", 8, "12/25/00");
    m_time = defineBuiltinText("time", 8, "00:00:00");
    // The values 1, 2 and 3 must stay equal to those of the lower-case names above. Should the two
    // spellings count as one name, addGlobalSymbol accepts the second definition only because the
    // numbers are equal.
    defineBuiltinNumber("FILE_READ_ONLY", TypeCode::Long, 1);
    defineBuiltinNumber("FILE_RW_NEW", TypeCode::Long, 2);
    defineBuiltinNumber("FILE_RW_APPEND", TypeCode::Long, 3);
    for (DevChan** slot : {&m_pushDevChan, &m_releaseDevChan}) {
        auto* value = new DevChan(this);
        value->setName(QString::fromLatin1(slot == &m_pushDevChan ? "push_devchan" : "release_devchan"));
        defineBuiltin(value);
        *slot = value;
    }

    // The first update is made by hand, since the clock timer would bring it only after a second.
    updateDateTime();
    // Three timers of this object, told apart by their ids in timerEvent: 10 ms for the timelines,
    // 100 ms for the tick count, 1 s for the clock texts. They need the event loop of the thread
    // the context lives in.
    m_timelineTimer = startTimer(10, Qt::CoarseTimer);
    m_tickTimer = startTimer(100, Qt::CoarseTimer);
    m_clockTimer = startTimer(1000, Qt::CoarseTimer);
}

void AST::writeBytes(Array* target, const QByteArray& bytes)
{
    // Null before registerBuiltins has run and again after discardProgram, while the clock timer
    // may still fire.
    if (!target)
        return;
    target->overwriteBytes(bytes);
}

void AST::updateDateTime()
{
    static const char* const dayNames[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    const QDateTime now = currentTime();
    writeBytes(m_date, now.date().toString(QStringLiteral("MM/dd/yy")).toUtf8());
    writeBytes(m_time, now.time().toString(QStringLiteral("HH:mm:ss")).toUtf8());
    const int day = now.date().dayOfWeek();
    // Qt counts the days from Monday as 1 to Sunday as 7 and gives 0 for an invalid date, which
    // leaves the old text. A Wednesday is 3, so dayNames[2] gives "WED".
    if (m_day && day >= 1 && day <= 7) {
        const QByteArray name(dayNames[day - 1]);
        // The elements of the array are numbered from 1 and the bytes of the name from 0.
        for (int i = 1; i <= 3; ++i)
            m_day->setNumberAt(i, static_cast<qint8>(name.at(i - 1)), false);
    }
}

void AST::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == m_tickTimer) {
        // The count rises by one per timer event, a tenth of a second each, and is not measured
        // against the clock: ticks missed while the thread is busy are not made up for.
        ++m_tickCount;
        if (m_getTimer)
            m_getTimer->setValue(static_cast<double>(m_tickCount));
    } else if (id == m_timelineTimer) {
        stepTimelines();
    } else if (id == m_clockTimer) {
        updateDateTime();
    }
}

// ---------------------------------------------------------------- program object

void AST::load(QDataStream& in)
{
    qint32 magic = 0;
    in >> magic;
    if (magic != m_magic) {
        qInfo().noquote() << tr("Program object refused: not a program object (bad magic number)");
        return;
    }
    qint32 version = 0;
    in >> version;
    if (version != m_version) {
        qInfo().noquote() << tr("Program object refused: format version %1 is not supported").arg(version);
        return;
    }
    if (!readProgram(in)) {
        discardProgram();
        qInfo().noquote() << tr("Program object damaged: the program was discarded");
        return;
    }
    // Stored contents come back only once the whole program has been read, each store read once
    // for all of them.
    const QList<BasicType*> globals = m_globals.values();
    // Must live until the loop is done, as it spans the restoring of all values.
    const StorageManager::RestoreBatch batch(m_storageManager);
    for (BasicType* value : globals)
        value->restoreFromStorage();
}

// A structure type must not contain itself, directly or through other types: making a value
// of it would never end.
bool AST::typesAreSound() const
{
    enum Mark { Unseen, Visiting, Done };
    QMap<int, Mark> marks;
    // Walks the member types depth first. If A holds B and B holds A, the visit of A goes into B
    // and meets A still Visiting, so the types are refused. A type used by two members is met as
    // Done the second time and passes. Codes outside m_customTypes have no members to follow.
    std::function<bool(int)> visit = [&](int id) -> bool {
        const Mark mark = marks.value(id, Unseen);
        if (mark == Done)
            return true;
        if (mark == Visiting)
            return false;
        marks.insert(id, Visiting);
        if (CustomTypeInfo* info = m_customTypes.value(id, nullptr)) {
            for (int k = 0; k < info->memberCount(); ++k) {
                const int code = info->member(k)->type();
                if (m_customTypes.contains(code) && !visit(code))
                    return false;
            }
        }
        marks.insert(id, Done);
        return true;
    };
    for (int id : m_customTypes.keys()) {
        if (!visit(id))
            return false;
    }
    return true;
}

// Reads the sections in exactly the order save writes them. False means that the stream broke off
// or did not fit; what was read until then stays in the tables, and load has to discard it.
bool AST::readProgram(QDataStream& in)
{
    QString name;
    in >> name;
    if (!streamOk(in))
        return false;
    setProgramName(name);

    qint32 count = 0;
    in >> count;
    // The count comes from the stream and may be nonsense. A stream that ends early stops the
    // loop, and a negative count runs it not at all.
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        qint32 id = 0;
        in >> id;
        auto* info = new CustomTypeInfo(this);
        info->read(in);
        // The id from the stream is kept and no new one is given, because type codes in the
        // program refer to it.
        m_customTypes.insert(id, info);
    }
    // The types must be proved sound before the globals are read, for those may be values of these
    // types.
    if (!streamOk(in) || !typesAreSound())
        return false;

    in >> count;
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        if (BasicType* value = readValue(in, this))
            addGlobalSymbol(value);
    }

    in >> count;
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        qint32 kind = 0;
        in >> kind;
        if (Exclusive* group = createExclusive(kind, this)) {
            group->read(in);
            addExclusive(group);
        }
    }

    in >> count;
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        auto* function = new Function(this);
        function->read(in);
        addFunction(function);
    }

    in >> count;
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        auto* routine = new CallRoutine(this);
        routine->read(in);
        addCall(routine);
    }

    // The start list comes first, then the main line. Each has a flag before it, and a list that
    // was not set takes up nothing else.
    for (bool mainLine : {false, true}) {
        bool present = false;
        in >> present;
        if (!present || !streamOk(in))
            continue;
        auto* list = new StatementList(this);
        list->read(in);
        if (mainLine)
            setMainLine(list);
        else
            setStartList(list);
    }

    in >> count;
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        qint32 kind = 0;
        in >> kind;
        if (EventHandler* handler = createEventHandler(kind, this)) {
            handler->read(in);
            addEventHandler(handler);
        }
    }

    m_combineManager->load(in);
    m_levelAssocManager->load(in);

    qint32 end = 0;
    in >> end;
    // The marker shows that reading stopped where writing did. A section read too short or too
    // long leaves other bytes here, even if the stream itself reports no error.
    return streamOk(in) && end == EndMarker;
}

// Empties the context after a damaged read. The built-in symbols go with the other globals, so the
// cached pointers to them are cleared before the values are deleted.
void AST::discardProgram()
{
    globalsChanged();
    m_programName.clear();
    // Collected before clearLocals, which drops the entries without deleting the values. Deleting
    // one may take others with it; their QPointers are null by then, and deleting null does
    // nothing.
    const QVector<LocalEntry> locals = localSymbols();
    clearLocals();
    for (const LocalEntry& entry : locals)
        delete entry.second.data();
    const QList<BasicType*> globals = m_globals.values();
    m_globals.clear();
    // The values are marked as no longer global and the table is emptied before the first is
    // deleted, so that nothing run by a deletion finds a dying value there.
    for (BasicType* value : globals)
        value->m_global = false;
    m_builtinSymbols.clear();
    m_getTimer = m_getPulseTime = m_pushChannel = m_releaseChannel = nullptr;
    m_pushDevChan = m_releaseDevChan = nullptr;
    m_date = m_time = m_day = nullptr;
    qDeleteAll(globals);
    m_functions.clear();
    // Copied out, cleared, then deleted, as for the globals; the types, exclusive groups and
    // handlers below follow the same order.
    const QList<CallRoutine*> calls = m_calls.values();
    m_calls.clear();
    qDeleteAll(calls);
    // One descriptor may stand under several ids after a damaged read.
    const QList<CustomTypeInfo*> types = m_customTypes.values();
    m_customTypes.clear();
    m_builtinTypes.clear();
    qDeleteAll(QSet<CustomTypeInfo*>(types.begin(), types.end()));
    const QVector<Exclusive*> groups = m_exclusives;
    m_exclusives.clear();
    qDeleteAll(groups);
    const QVector<EventHandler*> handlers = m_handlers;
    m_handlers.clear();
    qDeleteAll(handlers);
    setMainLine(nullptr);
    setStartList(nullptr);
    m_createBuffers.clear();
    m_toItems.clear();
    m_combineManager->clear();
    m_levelAssocManager->clear();
    m_networkPeers->clear();
}

// Writes what readProgram reads, section by section. A change here needs the same change there and
// another m_version, as load tells old formats apart by that number alone.
void AST::save(QDataStream& out) const
{
    out << qint32(m_magic) << qint32(m_version) << m_programName;

    QList<int> typeIds;
    for (auto it = m_customTypes.constBegin(); it != m_customTypes.constEnd(); ++it) {
        // The entries to leave out are sorted out first, because the count stands before the
        // records and must match them.
        if (it.value() && !m_builtinTypes.contains(it.key()))
            typeIds.append(it.key());
    }
    out << qint32(typeIds.size());
    for (int id : qAsConst(typeIds)) {
        out << qint32(id);
        m_customTypes.value(id)->write(out);
    }

    QList<BasicType*> globals;
    for (auto it = m_globals.constBegin(); it != m_globals.constEnd(); ++it) {
        BasicType* value = it.value();
        // Built-in symbols are left out, since registerBuiltins makes them. Symbols without a name
        // are left out too.
        if (value && !value->name().isEmpty() && !isBuiltinSymbol(value))
            globals.append(value);
    }
    out << qint32(globals.size());
    for (BasicType* value : qAsConst(globals))
        writeValue(out, value);

    out << qint32(m_exclusives.size());
    for (Exclusive* group : m_exclusives) {
        out << qint32(group->kind());
        group->write(out);
    }

    // A function stands under its name and each alias; it is written once.
    QList<Function*> functions;
    for (auto it = m_functions.constBegin(); it != m_functions.constEnd(); ++it) {
        // Library functions stand in the same table but are no part of the program; the
        // constructor enters them from the library.
        if (m_library && m_library->contains(it.key()))
            continue;
        // A function with two aliases stands under three keys and adds one to the count.
        if (!functions.contains(it.value()))
            functions.append(it.value());
    }
    out << qint32(functions.size());
    for (Function* function : qAsConst(functions))
        function->write(out);

    out << qint32(m_calls.size());
    for (CallRoutine* routine : m_calls)
        routine->write(out);

    for (StatementList* list : {m_startList, m_mainLine}) {
        // The flag is written for a missing list too, as readProgram expects both flags.
        out << (list != nullptr);
        if (list)
            list->write(out);
    }

    out << qint32(m_handlers.size());
    for (EventHandler* handler : m_handlers) {
        // The kind goes before the handler's own data, because readProgram has to create the right
        // object before it can read the rest.
        out << qint32(handler->kind());
        handler->write(out);
    }

    m_combineManager->save(out);
    m_levelAssocManager->save(out);
    out << qint32(EndMarker);
}
