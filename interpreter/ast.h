#pragma once

#include "model/basictype.h"
#include "model/device.h"
#include "model/inputturns.h"
#include "model/node.h"

#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class QDataStream;
class QDateTime;
class QIODevice;
class QTimer;
class ButtonEventType;
class ButtonStatusSaver;
class CustomEvent;
class DataEvent;
class LevelEventType;
class TimelineEventType;
class Array;
class ArrayExpression;
class StructExpression;
class CallRoutine;
class CustomTypeInfo;
class DevChan;
class DeviceCombineManager;
class Double;
class EventHandler;
class Exclusive;
class Expression;
class Function;
class LevelAssocManager;
class FunctionLibrary;
class NetworkPeers;
class StatementList;
class StorageManager;
class Timeline;

// The interpreter context: one per process. Holds the symbols, types, routines and handlers
// of the loaded program and the services every node of the program reaches.
class AST : public QObject, public NodeOwner
{
    Q_OBJECT
    Q_PROPERTY(QString programName READ programName WRITE setProgramName NOTIFY programNameChanged)
public:
    static constexpr int Magic = int(0xCEFB2EF2);
    static constexpr int Version = 321;
    static constexpr int EndMarker = 0xAA55;

    using LocalEntry = QPair<QString, QPointer<QObject>>;

    // The parameters of a running call whose parameters are numbers of distinct names: in its
    // scope they stand before the entries of the table, in order, without being entered there
    // one by one (CallScopeGuard). A parameter taken out of the scope, or deleted, leaves a
    // null place.
    struct CallFrame
    {
        BasicType** values = nullptr;
        int count = 0;
        // The call around this one, in scope or hidden.
        CallFrame* previous = nullptr;
        // The size of the table when the call began: its own entries come after.
        int tableBase = 0;
        bool previousInScope = false;
        // The scope's stamp while this frame alone is in scope (no entry of the table), when
        // the routine keeps one for its frames (see openCallFrame()); 0 otherwise, and once a
        // place was emptied or the global tables changed.
        quint64 stamp = 0;
    };

    explicit AST(QObject* parent = nullptr);
    ~AST() override;

    // The current context of the process, or null before a program is loaded.
    // Asked by nearly every node on every step, so inline.
    static AST* instance() { return s_current.load(std::memory_order_acquire); }
    static void setInstance(AST* ast);

    // Once the program stops, the panel input posted to it is let go unrun and the link posts
    // no more: an end ordered behind a flood of pushes comes after the handler that runs, not
    // after every push queued. Any thread.
    void closeInput() { m_inputClosed.store(true); }
    bool isInputClosed() const { return m_inputClosed.load(); }
    // Panel input (a pooled ButtonPressedEvent, ButtonReleasedEvent or ButtonLevelChangeEvent)
    // handed to the program by one of its sources (`source` tells them apart) from a peer at
    // `address` (its bytes tell addresses apart); `behind` when the source's peer has sent more
    // than it read. The program takes it behind what that source handed over before, the
    // addresses in turns and the sources of one address in turns (InputTurns), and runs its
    // mainline and timers after a bounded slice of that work. Any thread; the event is the
    // context's from here.
    void postInput(const QByteArray& address, const void* source, bool behind, QEvent* event);
    // The input handed over and not yet taken.
    int inputWaiting() const { return m_inputTurns.size(); }

    void registerBuiltins();
    void load(QDataStream& in);
    void save(QDataStream& out) const;

    QString programName() const { return m_programName; }
    void setProgramName(const QString& name);

    int magic() const { return m_magic; }
    int version() const { return m_version; }

    // Symbols and scopes
    void addGlobalSymbol(BasicType* value);
    void addLocalSymbol(BasicType* value);
    void removeGlobalSymbol(BasicType* value);
    void removeLocalSymbol(QObject* value);
    void removeLocalSymbol(BasicType* value);
    // Takes out the entry of this very value when it is the one its name finds in scope; a
    // symbol of the same name that hides it stays. Names in scope being unique, the entry is
    // looked for by pointer from the end, where a block's variables stand.
    void removeLocalEntry(BasicType* value);
    BasicType* findGlobal(const QString& name) const;
    BasicType* findLocal(const QString& name) const;
    // Local first while the local scope is on, then global.
    BasicType* lookup(const QString& name) const;
    // lookup() of a name already trimmed and upper-cased: the same answer without the
    // second searches under the normalised name.
    BasicType* lookupNormalized(const QString& name) const;
    // The live local of that (normalised) name while the local scope is on, else null.
    BasicType* findLocalNormalized(const QString& name) const
    {
        return m_localScope && (m_localBase < m_locals.size() || frameInScope()) ? searchLocals(name)
                                                                                 : nullptr;
    }
    // The same, given where the name was found last time, counted from the first local in
    // scope (`hint`, updated): a call's parameters and a block's variables come at the same
    // places on every run, at every depth of recursion.
    BasicType* findLocalNormalized(const QString& name, int* hint) const
    {
        if (!m_localScope)
            return nullptr;
        // Places count the parameters of the call in scope first, then the table's entries.
        if (const CallFrame* frame = frameInScope()) {
            // Parameters have distinct names and come first: one of the name is the one.
            const int count = frame->count;
            if (*hint < count) {
                BasicType* entry = frame->values[*hint];
                if (entry && sameName(entry->name(), name))
                    return entry;
                return searchLocals(name, hint);
            }
            const int at = m_localBase + *hint - count;
            if (at < m_locals.size() && !m_localsMayRepeat) {
                BasicType* entry = m_locals.at(at);
                if (entry && sameName(entry->name(), name))
                    return entry;
            }
            return searchLocals(name, hint);
        }
        if (m_localBase >= m_locals.size())
            return nullptr;
        // Names in scope are unique, so an entry of the name is the first one, unless
        // leftovers of a call may repeat a name (then only the first place is sure).
        const int at = m_localBase + *hint;
        if (at < m_locals.size() && (*hint == 0 || !m_localsMayRepeat)) {
            BasicType* entry = m_locals.at(at);
            if (entry && sameName(entry->name(), name))
                return entry;
        }
        return searchLocals(name, hint);
    }
    // Only the hint's part of that: the local of the name where it was found last time, or
    // null without saying whether the name is elsewhere in scope. A hint past every place
    // (such as 0xFFFF) costs two comparisons.
    BasicType* localAtHint(const QString& name, int hint) const
    {
        if (!m_localScope)
            return nullptr;
        const CallFrame* frame = frameInScope();
        const int parameters = frame ? frame->count : 0;
        if (hint < parameters) {
            BasicType* entry = frame->values[hint];
            return entry && sameName(entry->name(), name) ? entry : nullptr;
        }
        // As findLocalNormalized() trusts a place of the table.
        const int at = m_localBase + hint - parameters;
        if (at >= m_locals.size() || ((frame || hint != 0) && m_localsMayRepeat))
            return nullptr;
        BasicType* entry = m_locals.at(at);
        return entry && sameName(entry->name(), name) ? entry : nullptr;
    }
    // A local's place (counted as localAtHint() counts) in a form read without the size of the
    // call frame: a parameter's index, or TablePlace added to the entry's distance from the
    // first entry in scope. -1 for a place that does not fit in 15 bits.
    static constexpr int TablePlace = 0x8000;
    int placeCode(int place) const
    {
        const CallFrame* frame = frameInScope();
        const int parameters = frame ? frame->count : 0;
        if (place < parameters)
            return place;
        const int entry = place - parameters;
        return entry < TablePlace - 1 ? TablePlace | entry : -1;
    }
    int placeOfCode(int code) const
    {
        if (!(code & TablePlace))
            return code;
        const CallFrame* frame = frameInScope();
        return (frame ? frame->count : 0) + (code & (TablePlace - 1));
    }
    // The local at the place of `code`, while the scope's stamp is one under which a name was
    // found there: the same names stand in the same places under it (see scopeStamp()), so
    // the name needs no comparing, though the values there may be others (those of another
    // run of a block, or of another call). Null for an emptied place.
    BasicType* localAtCode(int code) const
    {
        if (code & TablePlace) {
            const int at = m_localBase + (code & (TablePlace - 1));
            return at < m_locals.size() ? m_locals.at(at) : nullptr;
        }
        const CallFrame* frame = frameInScope();
        return frame && code < frame->count ? frame->values[code] : nullptr;
    }
    // Without the stamp: the local of that (normalised) name when it is at the place of
    // `code`, or null without saying whether the name is elsewhere in scope (what localAtHint()
    // does with the place).
    BasicType* localAtCode(const QString& name, int code) const
    {
        if (!m_localScope)
            return nullptr;
        const CallFrame* frame = frameInScope();
        BasicType* entry = nullptr;
        if (code & TablePlace) {
            // As findLocalNormalized() trusts a place of the table.
            const int at = m_localBase + (code & (TablePlace - 1));
            if (at >= m_locals.size() || ((frame || at != m_localBase) && m_localsMayRepeat))
                return nullptr;
            entry = m_locals.at(at);
        } else {
            if (!frame || code >= frame->count)
                return nullptr;
            entry = frame->values[code];
        }
        return entry && sameName(entry->name(), name) ? entry : nullptr;
    }
    QVector<LocalEntry> localSymbols();
    // The live locals in scope, in order of definition; those a call hid are left out.
    QVector<BasicType*> visibleLocals() const;
    // The value has an entry in the local table, in scope or hidden; without one, findLocal()
    // never gives it. Constant time.
    bool hasLocalEntry(const BasicType* value) const
    {
        return value && value->m_localOf == this && value->m_localEntries > 0;
    }
    // For a block's variables, which come and go at the end of the table as their block runs.
    // addBlockLocal(): addLocalSymbol() of a value, true when it went in; a number without an
    // entry that is already one of the temporaries goes the short way, refused as
    // addLocalSymbol() refuses when a local in scope has its name. removeBlockLocal():
    // removeLocalEntry(), the short way when the value is the last entry in scope.
    // `seen` (may be null), kept by the caller from one entry to the next: its name first, then
    // the names that stood in scope when it last went in. While the same copies of the names
    // (the parameters' and block variables' share their declarators') stand in the same places,
    // none of them can be its name, and they are not compared again.
    bool addBlockLocal(BasicType* value, std::vector<QString>* seen = nullptr)
    {
        if (m_forgottenLocals != 0 || value->m_localEntries != 0 ||
            value->kind() != BasicType::Kind::Number || value->parent() != m_temporaries)
            return addLocalSymbolCounted(value);
        const QString& key = value->name();
        if (!(seen && sameNamesInScope(key, *seen))) {
            if (const CallFrame* frame = frameInScope()) {
                for (int i = 0; i < frame->count; ++i) {
                    const BasicType* parameter = frame->values[i];
                    if (parameter && sameName(parameter->name(), key))
                        return addLocalSymbolCounted(value);
                }
            }
            BasicType* const* entries = m_locals.constData();
            for (int i = m_localBase, size = m_locals.size(); i < size; ++i) {
                if (sameName(entries[i]->name(), key))
                    return addLocalSymbolCounted(value);
            }
            if (seen)
                keepNamesInScope(key, seen);
        }
        m_locals.append(value);
        value->m_localOf = this;
        value->m_localEntries = 1;
        scopeChanged();
        return true;
    }
    void removeBlockLocal(BasicType* value)
    {
        const int last = m_locals.size() - 1;
        if (!m_localsMayRepeat && last >= m_localBase && m_locals.at(last) == value &&
            value->m_localEntries >= 1) {
            m_locals.removeLast();
            if (--value->m_localEntries == 0)
                value->m_localOf = nullptr;
            scopeChanged();
            return;
        }
        removeLocalEntry(value);
    }
    // For a block that opens its variables at once. The names in scope (the parameters of the
    // call in scope, then the table's entries in scope) are the very copies `names` holds, in
    // the same places, and the table has no gap: then a block whose variables went in under
    // these names, none of them among these, can put them in again without comparing names.
    bool sameNamesInScope(const std::vector<QString>& names) const
    {
        if (m_forgottenLocals != 0)
            return false;
        const CallFrame* frame = frameInScope();
        const int parameters = frame ? frame->count : 0;
        const int size = m_locals.size();
        if (names.size() != size_t(parameters + size - m_localBase))
            return false;
        const QString* name = names.data();
        for (int i = 0; i < parameters; ++i, ++name) {
            const BasicType* parameter = frame->values[i];
            if (!parameter || !parameter->name().isSharedWith(*name))
                return false;
        }
        BasicType* const* entries = m_locals.constData();
        for (int i = m_localBase; i < size; ++i, ++name) {
            if (!entries[i]->name().isSharedWith(*name))
                return false;
        }
        return true;
    }
    // The names in scope but the table's last `skipped` entries, as sameNamesInScope() reads
    // them; false (and `names` empty) when a place is empty.
    bool namesInScope(int skipped, std::vector<QString>* names) const;
    // The table's last `count` entries, all in scope, for a block that takes its variables out
    // at once; null when fewer are in scope or the part in scope may repeat a name.
    BasicType* const* lastLocals(int count) const
    {
        const int first = m_locals.size() - count;
        return !m_localsMayRepeat && first >= m_localBase ? m_locals.constData() + first : nullptr;
    }
    // Takes them out (what removeBlockLocal() does for each); only after lastLocals() gave them.
    // Like enterBlockLocal(), it leaves the scope's stamp to the block (see scopeStamp()).
    void dropLastLocals(int count)
    {
        BasicType* const* last = m_locals.constData() + m_locals.size() - count;
        for (int i = 0; i < count; ++i) {
            if (--last[i]->m_localEntries == 0)
                last[i]->m_localOf = nullptr;
        }
        m_locals.resize(m_locals.size() - count);
    }
    // addLocalSymbol() of a block variable whose name is known not to be in scope (see
    // sameNamesInScope()): a number, so never a device. The block sets the scope's stamp.
    void enterBlockLocal(BasicType* value)
    {
        m_locals.append(value);
        value->m_localOf = this;
        ++value->m_localEntries;
        if (value->parent() != m_temporaries)
            value->setParent(m_temporaries);
    }
    // A call hides its caller's locals: they stay in the table, below the part that is
    // searched. hideLocalSymbols() gives what showLocalSymbols() needs to show them again.
    // The parameters of the call in scope are hidden with them.
    int hideLocalSymbols();
    void showLocalSymbols(int hidden);
    // The call frame in scope, or null; see CallFrame.
    const CallFrame* frameInScope() const { return m_frameInScope ? m_frame : nullptr; }
    // A call frame can be opened over the scope (its table part holds nothing once hidden).
    bool canOpenCallFrame() const { return m_localScope || m_localBase == m_locals.size(); }
    // Opens the frame's call scope: hides the locals in scope (when the local scope is on),
    // makes the frame's parameters the first locals and turns the local scope on. Gives what
    // closeCallFrame() needs. Only when canOpenCallFrame().
    // With `stamp`, kept by the routine for all its frames, the scope takes that stamp rather
    // than a new one: every frame of one routine has the same names in the same places (its
    // parameters), and the table adds none, so what its references found under one call's
    // scope holds under the next one's. The routine must reset it (to 0) when its parameters
    // change. A stamp no longer live is drawn anew; a frame with an empty place takes none.
    int openCallFrame(CallFrame* frame, bool* wasLocal, quint64* stamp = nullptr);
    void closeCallFrame(CallFrame* frame, int hidden, bool wasLocal);
    // An event's scope hides the call frame too; the result puts it back.
    bool hideCallFrame()
    {
        const bool was = m_frameInScope;
        m_frameInScope = false;
        scopeChanged();
        return was;
    }
    void showCallFrame(bool inScope)
    {
        m_frameInScope = inScope && m_frame;
        scopeChanged();
    }
    // What stands in scope, for a planned block's name check (see sameNamesInScope()): every
    // change of the table, of the call frame in scope or of a name in them forgets the stamp,
    // and the next one asked for is one no context ever had; but a planned block's own opening
    // and closing move it to a stamp of the block's and back. While the stamp is one under
    // which a block found the names it planned for, they stand as they were, and need no
    // comparing. Forgetting costs a store: a call makes two changes.
    // A change of the global tables forgets it too, and no stamp drawn before such a change is
    // ever the scope's again (a planned block draws its own anew, see isLiveStamp()): while the
    // stamp is one under which a name was not found among the locals, the name is still not
    // there and the global it found still stands.
    quint64 scopeStamp() const
    {
        if (m_scopeStamp == 0)
            m_scopeStamp = drawScopeStamp();
        return m_scopeStamp;
    }
    bool hasScopeStamp(quint64 stamp) const { return m_scopeStamp == stamp; }
    // The scope's stamp when one was drawn since the last change, else 0 (which no stamp is).
    quint64 drawnScopeStamp() const { return m_scopeStamp; }
    void setScopeStamp(quint64 stamp) { m_scopeStamp = stamp; }
    quint64 newScopeStamp() { return ++m_lastScopeStamp; }
    void scopeChanged() { m_scopeStamp = 0; }
    // The stamp was drawn in this context since its global tables last changed: a global found
    // under it still stands. One comparison, as this context's stamps lie in a range of their own.
    bool isLiveStamp(quint64 stamp) const
    {
        return stamp - m_stampFloor < m_lastScopeStamp + 1 - m_stampFloor;
    }
    // Entries in the table, hidden ones included.
    int localSymbolCount() const { return m_locals.size(); }
    // When the table ends with exactly `values` from entry `from` on, in scope: takes them out
    // (what removeLocalSymbol does for each) and gives true; otherwise changes nothing.
    bool removeTrailingLocals(int from, const QVector<QPointer<BasicType>>& values);
    const QMap<QString, BasicType*>& globals() const { return m_globals; }
    const QMap<QString, BasicType*>& builtinSymbols() const { return m_builtinSymbols; }
    bool isBuiltinSymbol(const BasicType* value) const;

    bool isLocalScope() const { return m_localScope; }
    // Whether the locals are searched at all is part of what the scope's stamp stands for.
    void enterLocalScope()
    {
        if (!m_localScope) {
            m_localScope = true;
            scopeChanged();
        }
    }
    void leaveLocalScope()
    {
        if (m_localScope) {
            m_localScope = false;
            scopeChanged();
        }
    }
    // Counts every change to the global symbol and function tables of any context: a global
    // or function found under a name may be kept while it stays the same (locals, few and
    // short-lived, are searched).
    static quint64 globalsGeneration() { return s_globalsGeneration.load(std::memory_order_relaxed); }
    // The same count as it stood at this context's last change: a stamp no other context and
    // no other state of this one's tables ever had, so a stamp kept with a global found here
    // says on its own whether the global still stands.
    quint64 globalsStamp() const { return m_globalsStamp; }
    // The parent of copies made while evaluating (see cloneParent()).
    QObject* temporaries() const { return m_temporaries; }
    bool inLoop() const { return m_inLoop; }
    void setInLoop(bool inLoop) { m_inLoop = inLoop; }
    bool isClosing() const { return m_closing; }
    bool isCompileMode() const { return m_compileMode; }
    // The bytes the program's kept parts were packed against (see model/keptparts.h).
    const QByteArray& keptDictionary() const { return m_keptDictionary; }
    void setKeptDictionary(const QByteArray& bytes) { m_keptDictionary = bytes; }

    // Program tables
    void addFunction(Function* function);
    Function* findFunction(const QString& name) const;
    const QMap<QString, Function*>& functions() const { return m_functions; }
    void addCall(CallRoutine* routine);
    CallRoutine* findCallRoutine(const QString& name) const;
    const QMap<QString, CallRoutine*>& callRoutines() const { return m_calls; }
    void addExclusive(Exclusive* group);
    const QVector<Exclusive*>& exclusiveGroups() const { return m_exclusives; }
    void addEventHandler(EventHandler* handler);
    const QVector<EventHandler*>& eventHandlers() const { return m_handlers; }
    StatementList* startList() const { return m_startList; }
    void setStartList(StatementList* list);
    StatementList* mainLine() const { return m_mainLine; }
    void setMainLine(StatementList* list);
    void setCreateBuffer(const DeviceAddress& address, const QString& name);
    const QMap<DeviceAddress, QString>& createBuffers() const { return m_createBuffers; }
    void addToItem(int device, int channel);
    // Switches off what TO switched on: the panel channels held here, the held "to" actions of
    // the controller's ports and those of the listened controllers.
    void cancelToItems();
    // The addresses a device stands for: a virtual device the members of its combine groups,
    // any other device its own address.
    void expandDevice(const Device* device, QVector<DeviceAddress>& list) const;
    void expandAddress(const DeviceAddress& address, QVector<DeviceAddress>& list) const;
    const QVector<QPair<int, int>>& toItems() const { return m_toItems; }
    // Timelines by identifier. addTimeline replaces the entry of its id without deleting the
    // timeline that stood there; killTimeline deletes the timeline later.
    void addTimeline(Timeline* timeline);
    Timeline* timeline(int id) const { return m_timelines.value(id, nullptr); }
    void killTimeline(int id);
    const QMap<int, Timeline*>& timelines() const { return m_timelines; }
    // The 10 ms step of every running timeline, raising their TIMELINE events.
    void stepTimelines();

    // Files the program opened, by handle (openfiles.cpp). Handles count up from 4 and are
    // never handed out twice; a closed file leaves the table at once. Each operation gives the
    // file built-ins' code: -1 unknown handle, -5 failed or closed, -6 bad count or position,
    // -7 closed twice, -9 at the end.
    int addFile(QIODevice* device);
    int closeFile(qint64 handle);
    qint64 readFile(qint64 handle, Array* buffer, qint64 count);
    qint64 readLineFromFile(qint64 handle, Array* buffer, qint64 count);
    qint64 seekFile(qint64 handle, qint64 position);
    qint64 writeFile(qint64 handle, Array* buffer, qint64 count);
    qint64 writeLineToFile(qint64 handle, Array* buffer, qint64 count);
    // The same writes of a text that is no variable (a literal, a string expression, a
    // function's result): its bytes as given, at most count of them.
    qint64 writeFile(qint64 handle, const QByteArray& text, qint64 count);
    qint64 writeLineToFile(qint64 handle, const QByteArray& text, qint64 count);

    // The built-ins this context was made with; null when no library factory was installed.
    FunctionLibrary* library() const { return m_library; }
    DeviceCombineManager* deviceCombineManager() const { return m_combineManager; }
    LevelAssocManager* levelAssocManager() const { return m_levelAssocManager; }
    StorageManager* storageManager() const { return m_storageManager; }
    // The program's own network peers; never null (the quiet set without a factory).
    NetworkPeers* networkPeers() const { return m_networkPeers; }

    int pulseTime() const { return m_pulseTime; }
    qint64 tickCount() const { return m_tickCount; }

    // Structure types
    int registerCustomType(CustomTypeInfo* info);
    CustomTypeInfo* customType(int id) const;
    int customTypeId(const QString& name) const;
    const QMap<int, CustomTypeInfo*>& customTypes() const { return m_customTypes; }
    bool isBuiltinType(int id) const { return m_builtinTypes.contains(id); }

    // System variables (null until registered, and after a discarded load)
    Double* getTimer() const { return m_getTimer; }
    Double* getPulseTime() const { return m_getPulseTime; }
    Double* pushChannel() const { return m_pushChannel; }
    Double* releaseChannel() const { return m_releaseChannel; }
    DevChan* pushDevChan() const { return m_pushDevChan; }
    DevChan* releaseDevChan() const { return m_releaseDevChan; }
    Array* dateVariable() const { return m_date; }
    Array* timeVariable() const { return m_time; }
    Array* dayVariable() const { return m_day; }

    // Shared evaluation operations
    BasicType* findVariable(Expression* expression) const;
    // findVariable(element->base()) for a[i], its usual bases (a variable, and a variable's row
    // a[j] of a[j][i]) found without the general lookup going round again.
    BasicType* findElementBase(ArrayExpression* element) const;
    QByteArray evalString(Expression* expression) const;
    bool assign(BasicType* target, Expression* expression);
    bool initializeValue(BasicType* target, BasicType* source);
    // What initializeArray does with a number element of the source at index, one of type code
    // typeCode holding number: into the element there when it is a number (inline or not), else
    // into the first number of a nested element, else through initializeValue.
    void initializeElement(Array* target, int index, double number, int typeCode);

    void updateDateTime();
    // Where the clocks read the local date and time; tests fix it.
    using Clock = QDateTime (*)();
    static void setClock(Clock clock);
    static QDateTime currentTime();

    // Running the program
    Q_INVOKABLE void execProgramCode();
    void dispatchEvent(CustomEvent* event);
    // Dispatches a device event of the host or the link with DATA visible: DEVICE is the
    // event's address, TEXT and SOURCEIP are empty, NUMBER and SOURCEPORT 0.
    void dispatchWithDataRecord(CustomEvent* event);
    // Dispatches an event of the program's own network peers: DATA as above, and TEXT holding
    // the bytes of a string event, SOURCEIP and SOURCEPORT the peer's.
    void dispatchPeerEvent(CustomEvent* event, const QByteArray& sourceIp, int sourcePort);
    // Sees every event record before its handlers run (the controller link forwards some of
    // them to other controllers). Main thread; null for none.
    using EventObserver = void (*)(const CustomEvent* event);
    static void setEventObserver(EventObserver observer);
    void doPush(int device, int port, int channel, bool keepHold);
    void handleLevel(int device, int level, int value);
    // The states and levels last sent to a panel, made empty on first use; kept as long as
    // this context. Main thread only: the link serialises it for a registering panel there.
    ButtonStatusSaver* buttonStatusSaver(int device);
    void setPulseTime(int ms);
    CustomEvent* lastEvent() const { return m_lastEvent; }
    int pendingStatements() const { return m_pending; }
    bool isDispatching() const { return m_dispatching; }
    // The records handlers see: in compile mode one kept object per kind, otherwise a new
    // pooled record the caller deletes after its event.
    DataEvent* dataEventData();
    ButtonEventType* buttonEventData();
    LevelEventType* levelEventType();
    TimelineEventType* timelineEventType();

    // Compile-time state that the scanner and the grammar share. The context stack holds the
    // enclosing constructs of the parse, innermost last; it is handled by value only.
    bool inStatementSection() const { return m_statementSection; }
    void setStatementSection(bool on) { m_statementSection = on; }
    std::deque<int> contextStack() const { return m_contextStack; }
    void setContextStack(const std::deque<int>& stack) { m_contextStack = stack; }
    // Calls of user functions and CALL routines the compiler recorded for its link check, in
    // the order the parser built them.
    struct CallRecord
    {
        QString file;
        int line = 0;
        QString name;
    };
    QVector<CallRecord>& functionCallRecords() { return m_functionCallRecords; }
    QVector<CallRecord>& callRoutineRecords() { return m_callRoutineRecords; }

signals:
    void error(const QString& text);
    void warning(const QString& text);
    void info(int kind, const QString& text);
    void programNameChanged();

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;

private slots:
    void holdTick();

private:
    // Takes input in turns until none waits or the slice of work is over.
    void runInputSlice();
    void postInputWake();

private:
    void checkDevice(BasicType* value);
    void discardProgram();
    void replaceBuiltinReferences(BasicType* old, BasicType* replacement);
    void defineBuiltin(BasicType* value);
    Double* defineBuiltinNumber(const char* name, int typeCode, double value);
    Array* defineBuiltinText(const char* name, int maxLength, const QByteArray& text);
    bool readProgram(QDataStream& in);
    bool typesAreSound() const;
    bool initializeArray(Array* target, Array* source);
    void writeBytes(Array* target, const QByteArray& bytes);
    void dispatchButton(CustomEvent* event, int device, int channel, int holdTime);
    void fillBuffer(const CustomEvent* event);
    void setSystemChannels(const CustomEvent* event);
    template <class Record> Record* record(Record*& kept);
    void fireTimeline(const Timeline* timeline, int index, qint64 elapsed);

    QTimer* m_holdTimer = nullptr;
    QVector<QPair<int, int>> m_toItems;
    int m_pulseTime = 500;
    int m_timelineTimer = 0;
    QMap<int, Timeline*> m_timelines;
    bool m_steppingTimelines = false;
    int m_magic = Magic;
    int m_version = Version;
    QString m_programName;
    QMap<QString, BasicType*> m_globals;
    // Connection threads test whether a program is loaded before they post input to it.
    static std::atomic<AST*> s_current;
    // A global being deleted while in the table (see ~BasicType).
    void forgetGlobal(BasicType* value);
    void globalsChanged()
    {
        m_globalsStamp = s_globalsGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
        m_stampFloor = m_lastScopeStamp + 1;
        scopeChanged();
        // No stamp drawn before is live any more: the running calls' frames do not go back to
        // theirs (see closeCallFrame()).
        for (CallFrame* frame = m_frame; frame; frame = frame->previous)
            frame->stamp = 0;
    }
    static std::atomic<quint64> s_globalsGeneration;
    quint64 m_globalsStamp = 0;

    void pruneLocalSymbols();
    // addLocalSymbol(); true when the table grew.
    bool addLocalSymbolCounted(BasicType* value);
    // For addBlockLocal(): the names in scope are those `seen` holds after `key`, the same
    // copies in the same places (a null parameter never matches); keepNamesInScope() records
    // them.
    bool sameNamesInScope(const QString& key, const std::vector<QString>& seen) const
    {
        const CallFrame* frame = frameInScope();
        const int parameters = frame ? frame->count : 0;
        const int size = m_locals.size();
        if (seen.size() != size_t(1 + parameters + size - m_localBase) || !seen[0].isSharedWith(key))
            return false;
        const QString* names = seen.data() + 1;
        for (int i = 0; i < parameters; ++i) {
            const BasicType* parameter = frame->values[i];
            if (!parameter || !parameter->name().isSharedWith(names[i]))
                return false;
        }
        names += parameters;
        BasicType* const* entries = m_locals.constData();
        for (int i = m_localBase; i < size; ++i) {
            if (!entries[i]->name().isSharedWith(names[i - m_localBase]))
                return false;
        }
        return true;
    }
    void keepNamesInScope(const QString& key, std::vector<QString>* seen) const;
    BasicType* searchLocals(const QString& name, int* hint = nullptr) const;
    // The value is being deleted: its entries stay as null until pruned.
    friend class BasicType;
    void forgetLocal(BasicType* value);
    // One entry of the value left the table.
    static void releaseLocalEntry(BasicType* value);
    // Empties the table, telling the values still in it.
    void clearLocals();
    // The local table's entries: the interface of the QVector it was, with an inline append
    // and a size read in one step (a block variable goes in and out on every run of its block,
    // and every local lookup reads the size). Places past size() are spare capacity.
    class LocalEntries
    {
    public:
        using const_iterator = std::vector<BasicType*>::const_iterator;
        using iterator = std::vector<BasicType*>::iterator;

        int size() const { return m_size; }
        bool isEmpty() const { return m_size == 0; }
        BasicType* at(int index) const { return m_entries[size_t(index)]; }
        BasicType* const* constData() const { return m_entries.data(); }
        void append(BasicType* value)
        {
            if (size_t(m_size) < m_entries.size())
                m_entries[size_t(m_size)] = value;
            else
                m_entries.push_back(value);
            ++m_size;
        }
        void removeLast() { --m_size; }
        void remove(int index) { erase(begin() + index, begin() + index + 1); }
        void resize(int size)
        {
            if (size_t(size) > m_entries.size())
                m_entries.resize(size_t(size));
            if (size > m_size)
                std::fill(begin() + m_size, begin() + size, nullptr);
            m_size = size;
        }
        void clear() { m_size = 0; }
        iterator begin() { return m_entries.begin(); }
        iterator end() { return m_entries.begin() + m_size; }
        const_iterator begin() const { return m_entries.begin(); }
        const_iterator end() const { return m_entries.begin() + m_size; }
        const_iterator cbegin() const { return begin(); }
        const_iterator cend() const { return end(); }
        iterator erase(iterator first, iterator last)
        {
            const auto count = int(last - first);
            std::move(last, end(), first);
            m_size -= count;
            return first;
        }

    private:
        std::vector<BasicType*> m_entries;
        int m_size = 0;
    };
    // Locals from m_localBase on are in scope; those before belong to callers. Null: a local
    // deleted while in the table.
    LocalEntries m_locals;
    int m_localBase = 0;
    // The innermost call frame, and whether it is in scope (not hidden by an event, say).
    CallFrame* m_frame = nullptr;
    bool m_frameInScope = false;
    // Takes the parameter of that name out of the frame in scope; false when it has none.
    bool takeFromFrame(const QString& name);
    // The frame's parameter of that name, or null.
    static BasicType* frameValue(const CallFrame* frame, const QString& name, int* place = nullptr);
    // A call ended with entries of its own still in the table (showLocalSymbols()): the part
    // in scope may now hold a name twice, until the table is empty again.
    bool m_localsMayRepeat = false;
    // See scopeStamp(); each context counts from its own start, far from every other's.
    mutable quint64 m_lastScopeStamp = 0;
    mutable quint64 m_scopeStamp = 0;
    // The stamp of the top of the program, with no local and no call anywhere in the tables:
    // the same each time as long as it is live, so that references there keep what they found
    // from one call the program makes to the next.
    mutable quint64 m_emptyScopeStamp = 0;
    quint64 drawScopeStamp() const;
    // The first stamp drawn since the global tables last changed.
    quint64 m_stampFloor = 0;
    static std::atomic<quint64> s_scopeStampStarts;
    // Entries cleared since the table was last without nulls; none: nothing to prune.
    int m_forgottenLocals = 0;
    QMap<QString, Function*> m_functions;
    QMap<QString, CallRoutine*> m_calls;
    FunctionLibrary* m_library = nullptr;
    QMap<QString, BasicType*> m_builtinSymbols;
    QMap<int, CustomTypeInfo*> m_customTypes;
    QMap<int, CustomTypeInfo*> m_builtinTypes;
    QVector<Exclusive*> m_exclusives;
    QVector<EventHandler*> m_handlers;
    StatementList* m_mainLine = nullptr;
    StatementList* m_startList = nullptr;
    bool m_localScope = false;
    // The "compile" property, kept up to date on its change events: read on every assignment.
    bool m_compileMode = false;
    QByteArray m_keptDictionary;
    QMap<DeviceAddress, QString> m_createBuffers;
    qint64 m_tickCount = 0;
    int m_tickTimer = 0;
    int m_clockTimer = 0;
    bool m_closing = false;
    DeviceCombineManager* m_combineManager = nullptr;
    // Owner of the short-lived values (copies made while evaluating, and local variables,
    // which are mostly such copies): it dies with the context, but its child list stays
    // short, so that giving one back does not search the context's long list of nodes.
    QObject* m_temporaries = nullptr;
    LevelAssocManager* m_levelAssocManager = nullptr;
    StorageManager* m_storageManager = nullptr;
    NetworkPeers* m_networkPeers = nullptr;
    Double* m_getTimer = nullptr;
    Double* m_getPulseTime = nullptr;
    Double* m_pushChannel = nullptr;
    Double* m_releaseChannel = nullptr;
    DevChan* m_pushDevChan = nullptr;
    DevChan* m_releaseDevChan = nullptr;
    Array* m_date = nullptr;
    Array* m_time = nullptr;
    Array* m_day = nullptr;
    bool m_inLoop = false;
    int m_holdCount = 0;
    int m_heldDevice = 0;
    int m_heldChannel = 0;
    int m_pending = 0;
    bool m_dispatching = false;
    std::atomic<bool> m_inputClosed{false};
    InputTurns m_inputTurns;
    CustomEvent* m_lastEvent = nullptr;
    DataEvent* m_dataRecord = nullptr;
    ButtonEventType* m_buttonRecord = nullptr;
    LevelEventType* m_levelRecord = nullptr;
    TimelineEventType* m_timelineRecord = nullptr;
    bool m_statementSection = false;
    std::deque<int> m_contextStack;
    QVector<CallRecord> m_functionCallRecords;
    QVector<CallRecord> m_callRoutineRecords;
    std::map<int, std::unique_ptr<ButtonStatusSaver>> m_buttonStatusSavers;
    // Open files: the device of a handle, or null with *code set to what its caller gives.
    QIODevice* openFile(qint64 handle, qint64* code) const;
    qint64 readIntoBuffer(qint64 handle, Array* buffer, qint64 count, bool oneLine);
    qint64 writeFromBuffer(qint64 handle, Array* buffer, qint64 count, bool lineEnd);
    qint64 writeFromText(qint64 handle, const QByteArray& text, qint64 count, bool lineEnd);
    void closeAllFiles();
    QMap<int, QIODevice*> m_files;
    int m_nextFileHandle = 4;
};

// Defined here so that they inline: every call of a routine opens and closes a frame.
inline int AST::openCallFrame(CallFrame* frame, bool* wasLocal, quint64* stamp)
{
    *wasLocal = m_localScope;
    // hideLocalSymbols(), on every call.
    const int hidden = m_localBase;
    const int size = m_locals.size();
    if (m_localScope)
        m_localBase = size;
    frame->previous = m_frame;
    frame->previousInScope = m_frameInScope;
    frame->tableBase = size;
    BasicType** values = frame->values;
    bool full = true;
    for (int i = 0, count = frame->count; i < count; ++i) {
        if (BasicType* entry = values[i]) {
            entry->m_localOf = this;
            ++entry->m_localEntries;
            if (entry->parent() != m_temporaries)
                entry->setParent(m_temporaries);
        } else {
            full = false;
        }
    }
    m_frame = frame;
    m_frameInScope = true;
    m_localScope = true;
    if (stamp && full) {
        if (!isLiveStamp(*stamp))
            *stamp = newScopeStamp();
        frame->stamp = *stamp;
        m_scopeStamp = *stamp;
    } else {
        frame->stamp = 0;
        scopeChanged();
    }
    return hidden;
}

inline void AST::closeCallFrame(CallFrame* frame, int hidden, bool wasLocal)
{
    m_localScope = false;
    scopeChanged();
    // A parameter taken out of the scope left its place empty and its entry released; what
    // releaseLocalEntry() does for the others.
    BasicType** values = frame->values;
    for (int i = 0, count = frame->count; i < count; ++i) {
        BasicType* entry = values[i];
        if (entry && --entry->m_localEntries <= 0) {
            entry->m_localEntries = 0;
            entry->m_localOf = nullptr;
        }
    }
    // Emptied meanwhile (clearLocals()), the context knows no frame; otherwise this is the
    // innermost one.
    if (m_frame == frame) {
        m_frame = frame->previous;
        m_frameInScope = frame->previousInScope && m_frame;
    }
    if (wasLocal) {
        m_localScope = true;
        // showLocalSymbols(hidden) when the call left the table as it found it, the usual case,
        // or empty.
        const int size = m_locals.size();
        if (size > 0 && m_localBase == size && hidden >= 0 && hidden <= size) {
            m_localBase = hidden;
        } else if (size == 0) {
            m_localBase = 0;
            m_localsMayRepeat = false;
        } else {
            showLocalSymbols(hidden);
        }
    }
    // Back at the top of the program, with no call and no local anywhere: the stamp is the
    // one drawScopeStamp() gives there, set at once so that the caller's next references keep
    // what they found before the call.
    if (!m_frame) {
        if (m_locals.isEmpty() && isLiveStamp(m_emptyScopeStamp))
            m_scopeStamp = m_emptyScopeStamp;
        return;
    }
    // Back in the caller's frame alone, as it stood when its call began: its stamp again, so
    // that its references keep what they found (a place emptied meanwhile took it away, see
    // forgetLocal()).
    if (m_frame->stamp && m_frameInScope && m_localScope && m_localBase == m_locals.size())
        m_scopeStamp = m_frame->stamp;
}

// Shared conversions of values and expressions.
QByteArray valueToBytes(BasicType* value);
double valueToNumber(BasicType* value, bool* ok = nullptr);
double evalNumber(Expression* expression, bool* ok = nullptr);
// evalNumber of a[i] (ok set either way), without making an element object for a number held
// inline.
double elementNumber(ArrayExpression* element, bool* ok);
// AST::findVariable of a[i], except that a number the array holds inline is read as
// elementNumber reads it, without making its element: then *isNumber is set, *number holds it
// and null is returned.
BasicType* findElementOrNumber(ArrayExpression* element, double* number, bool* isNumber);
// a[i] = value where a is an array variable holding its numbers inline and not saved: the index,
// then the value evaluated, and the number written where the array holds it, as the general
// assignment of an element writes it. False, with nothing evaluated, when a is no such array.
// Only for an index and a value that run no program code: nothing may change the array
// meanwhile.
bool setHeldElementNumber(ArrayExpression* element, NumberExpression* value);
// The same for s.m (ok set either way).
double memberNumber(StructExpression* member, bool* ok);
double evalNumberOrZero(Expression* expression);
QList<qint64> evalIntList(Expression* expression);
// New devices, children of the context; the caller disposes of them.
QVector<Device*> evalDeviceList(Expression* expression, bool* ok = nullptr);
bool deviceAddressEquals(const DeviceAddress& a, const DeviceAddress& b);
