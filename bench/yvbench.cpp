// Benchmarks run by hand: the compiler's throughput on a large generated program, and the
// interpreter's speed on small CPU-bound programs against the same programs in Lua 5.4.
// Figures only; nothing here passes or fails a build.

#include "luapeer.h"

#include "builtins/library.h"
#include "interpreter/ast.h"
#include "model/basictype.h"
#include "model/controlflow.h"
#include "model/keptparts.h"
#include "model/double.h"
#include "model/objectpool.h"
#include "model/statements.h"
#include "resources/resources.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextStream>

#include <net/if.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Ten minutes, 600000 in milliseconds. The bound serves three waits: runChild turns it into 600
// seconds for alarm(), runRuntime gives the runtime this long to come online, and runLua gives one
// Lua process this long to finish.
const int ProcessTimeoutMs = 10 * 60 * 1000;
// How often benchCompile times ycc, each run followed by one of luac when that is present. With an
// odd count, median() returns a time that was really measured instead of the mean of two.
const int Runs = 5;
// The interpreter's programs run a few milliseconds each, Lua's even less: more runs give the
// best of them a fair chance on a shared machine.
const int InterpretRuns = 7;
// Rounds of ours then Lua's, for a median that a busy neighbour does not move much.
const int InterpretRounds = 5;

// The stream is built on the first call and shared by all callers, so their text reaches stdout in
// the order it was written. Callers end their lines with Qt::endl, which also flushes, so a figure
// shows as soon as its run is over, even in a run of many minutes.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Looks first beside this executable, then at the path the build may have compiled in. An empty
// string means neither is executable, and both benchmarks then stop with status 1. The lookup
// needs a QCoreApplication, as applicationDirPath() depends on it.
QString yccPath()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ycc"));
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef YV_BENCH_YCC_PATH
    if (QFileInfo(QStringLiteral(YV_BENCH_YCC_PATH)).isExecutable())
        return QStringLiteral(YV_BENCH_YCC_PATH);
#endif
    return QString();
}

// Where the linker put the start of this executable; the loader keeps its alignment.
extern "C" char __executable_start;

// Whether the code lies at a 2 MiB boundary, as yv_steady_code_placement links it (CMakeLists.txt);
// otherwise each process places it anew and the interpreter's speed follows.
bool codeAtFixedBoundary()
{
    // The shift is done in quintptr, giving 2097152. An executable starting at 0x400000 leaves the
    // remainder 0 and the answer is true; one placed at 0x555555554000 leaves 0x154000 and the
    // answer is false.
    return reinterpret_cast<quintptr>(&__executable_start) % (quintptr(2) << 20) == 0;
}

// One run of a child program: its wall time, exit, output and peak resident memory. Run with
// fork and wait4 rather than QProcess, as only wait4 tells the peak of one child alone.
struct ChildRun
{
    // True only when the child exited with status 0 and wrote nothing at all to stdout or stderr,
    // so a compiler warning alone makes a run not ok.
    bool ok = false;
    qint64 nanoseconds = 0;
    // From ru_maxrss, which Linux gives in KiB.
    long peakKiB = 0;
    // What the child wrote to both streams, trimmed. When it failed without a word, runChild puts
    // the exit status or the signal here, so a failed run has a text to show.
    QString messages;
};

// Forks, runs the program in `folder` with both output streams going to a temporary file, and
// waits for it with wait4. Failures come back as ok = false with a text in messages. The path
// reaches execv as it is, without a search of PATH and after the chdir, so a relative program path
// would be looked up inside `folder`.
ChildRun runChild(const QString& program, const QStringList& arguments, const QString& folder)
{
    ChildRun run;
    // A file instead of a pipe: the parent sits in wait4 and reads nothing until the child has
    // ended, so a child with much to say would block for good on a full pipe. The file disappears
    // with this object.
    QTemporaryFile output;
    if (!output.open()) {
        run.messages = QStringLiteral("cannot create a file for the output");
        return run;
    }
    // `words` owns the bytes and `argv` only points into them, so the pointers are taken once
    // `words` is complete, and it must stay unchanged until execv. The program path comes first
    // and so becomes argv[0]. All of this is done before the fork because allocating memory is not
    // allowed between fork and exec.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const QByteArray directory = QFile::encodeName(folder);

    // Started before the fork, so the time covers process creation, exec and loading as well as
    // the program's own work. That holds for ycc and luac alike.
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0) {
        run.messages = QStringLiteral("fork failed");
        return run;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        // A pending alarm survives exec: a child that hangs ends by SIGALRM.
        alarm(ProcessTimeoutMs / 1000);
        // Both streams are duplicates of one descriptor and so share one file offset: errors and
        // ordinary output follow each other in the file and do not overwrite one another. If this
        // step fails the child leaves with 127, which the parent reports as "exit status 127".
        if (chdir(directory.constData()) != 0 || dup2(output.handle(), 1) < 0 || dup2(output.handle(), 2) < 0)
            _exit(127);
        // Returns only when the program could not be started, and then the next line ends the
        // child. It has to be _exit: a plain exit would run the parent's exit handlers and flush
        // its copied stdio buffers a second time.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // A signal to yvbench can interrupt the wait with EINTR while the child still runs, so the
    // wait is repeated. Another error ends the run without a measurement.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            run.messages = QStringLiteral("wait4 failed");
            return run;
        }
    }
    // Read straight after the wait, before the output file is read, so that reading it does not
    // count as the child's time.
    run.nanoseconds = timer.nsecsElapsed();
    run.peakKiB = usage.ru_maxrss;
    // The child wrote through a duplicate of this descriptor and so moved the shared offset to the
    // end; without the seek, readAll would find nothing.
    output.seek(0);
    run.messages = QString::fromUtf8(output.readAll()).trimmed();
    // A child stopped by a signal has no exit status, so WIFEXITED is asked before WEXITSTATUS. A
    // child that ran into the alarm was killed by SIGALRM and, if it wrote nothing, is reported as
    // "killed by signal 14".
    const bool exitedClean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.ok = exitedClean && run.messages.isEmpty();
    if (!exitedClean && run.messages.isEmpty())
        run.messages = WIFEXITED(status) ? QStringLiteral("exit status %1").arg(WEXITSTATUS(status))
                                         : QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    return run;
}

// A program that ycc does not accept silently is no measurement: its time is not the time of a
// full compilation. The messages are asked for in English, so that they read the same anywhere.
ChildRun runYcc(const QString& ycc, const QString& folder, const QString& source)
{
    // These change yvbench's own environment, which execv hands on to the child. They stay set
    // afterwards, so later luac and Lua processes inherit them too.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    return runChild(ycc, {source}, folder);
}

// Replaces what the file held before, which matters as the interpreter's programs are written
// again in each round. A write of fewer bytes than asked counts as failure. The file is closed on
// return, before a compiler is started on it.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Sorts its own copy, so the caller's order stays. Of {3, 1, 2} it takes index 1 of the sorted
// values, 2; of {4, 1, 3, 2} it returns (2 + 3) / 2 = 2.5. It needs at least one value, as an
// empty vector has no middle to read.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// ---------------------------------------------------------------------------------------------
// compile

// Appends lines and counts them, so the generator can stop at the size asked for.
struct Section
{
    // One call of add() is one line: the newline is appended here and the counter goes up by one.
    // Text holding a newline of its own would make `lines` fall behind what a compiler counts.
    QByteArray text;
    int lines = 0;
    void add(const QByteArray& line)
    {
        text += line;
        text += '\n';
        ++lines;
    }
    void add(const QString& line) { add(line.toUtf8()); }
    // A room's lines: "%1" in each template line is the room's number.
    void addRoom(const QStringList& lines, const QString& room)
    {
        // The replacement works on a copy, so the template can serve the next room. Every "%1" in
        // the line is replaced: for room 3, "VOLUME_%1 = LIMIT_%1(TO_VALUE, 1)" becomes "VOLUME_3
        // = LIMIT_3(TO_VALUE, 1)". Lines without the marker, such as a lone brace, pass unchanged,
        // where QString::arg would warn about a missing marker.
        for (const QString& line : lines)
            add(QString(line).replace(QLatin1String("%1"), room));
    }
};

// The sections of a generated program, in the order they are written.
struct Sections
{
    Section head, devices, constants, variables, routines, start, events, mainline;
    // Counts only lines added through the sections. Blank lines put between the sections when the
    // text is joined are not in it, which is why benchCompile counts the newlines of the finished
    // text again.
    int lines() const
    {
        return head.lines + devices.lines + constants.lines + variables.lines + routines.lines + start.lines +
               events.lines + mainline.lines;
    }
};

// A room program of the usual shape, scaled up: each unit is one more room with its panel,
// projector, state variables, a helper function, a call routine, button and data events and
// its share of the mainline.
QByteArray generateProgram(int targetLines, int* lineCount, int* roomCount)
{
    // Adds whole rooms until the line count reaches the target. The fixed headings take 10 lines
    // and each room 70, so for 100000 lines the loop stops at 1429 rooms with 10 + 70 * 1429 =
    // 100040 lines. Joining the sections adds five blank ones, 100045 in all. A target of 10 or
    // less gives no room.
    Sections program;
    // References to the members, not copies: lines added through them are what program.lines()
    // counts in the loop condition below.
    Section &head = program.head, &devices = program.devices, &constants = program.constants,
            &variables = program.variables, &routines = program.routines, &start = program.start,
            &events = program.events, &mainline = program.mainline;
    head.add(QByteArray("PROGRAM_NAME = 'Benchmark building'"));
    head.add(QByteArray("(* Generated by yvbench: one block per room. *)"));
    devices.add(QByteArray("DEFINE_DEVICE"));
    constants.add(QByteArray("DEFINE_CONSTANT"));
    constants.add(QByteArray("VOLUME_MAX = 100"));
    constants.add(QByteArray("VOLUME_STEP = 5"));
    variables.add(QByteArray("DEFINE_VARIABLE"));
    start.add(QByteArray("DEFINE_START"));
    events.add(QByteArray("DEFINE_EVENT"));
    mainline.add(QByteArray("DEFINE_PROGRAM"));

    int rooms = 0;
    // The size is tested only between rooms, so a program is never cut inside a function or an
    // event; it can exceed the target by up to a room's lines.
    for (int room = 1; program.lines() < targetLines; ++room) {
        rooms = room;
        const QString r = QString::number(room);
        // Chained arg() calls fill the lowest marker left each time, first %1 with the room, then
        // %2 with the device number. This works because the first value consists of digits only
        // and cannot bring in a new marker.
        devices.add(QStringLiteral("PANEL_%1 = %2:1:0").arg(r).arg(10000 + room));
        // These numbers stay within 5000 to 5999 however many rooms there are: room 1 gets 5001,
        // room 1000 gets 5000 and room 1001 gets 5001 again. The panels above count on from 10001
        // without repeating.
        devices.add(QStringLiteral("PROJ_%1 = %2:1:0").arg(r).arg(5000 + room % 1000));
        // No more presets than a room has levels: its LIMIT function reads one level per preset.
        constants.add(QStringLiteral("ROOM_%1_PRESETS = %2").arg(r).arg(room % 8 + 1));
        // Five declarations per room. The Lua twin also spends five lines on a room's state, which
        // keeps the two programs equal in length; a declaration added here needs its line there.
        variables.add(QStringLiteral("INTEGER VOLUME_%1 = 40").arg(r));
        variables.add(QStringLiteral("INTEGER MUTED_%1").arg(r));
        variables.add(QStringLiteral("LONG PASSES_%1").arg(r));
        variables.add(QStringLiteral("INTEGER LEVELS_%1[8]").arg(r));
        variables.add(QStringLiteral("CHAR REPLY_%1[64]").arg(r));

        // LIMIT sends values outside 0 to VOLUME_MAX back early, so the loop and the SWITCH see
        // only the rest. STEP is 1 from the start section and the RESET routine and 2 from the
        // button event. The result adds at most 6 (SUM % 7) to a value of at most 100, so the mask
        // with $FF changes nothing and is there as work for the compiler. These 30 lines are
        // matched by 30 in the Lua twin.
        const QStringList function = {
            QStringLiteral("DEFINE_FUNCTION INTEGER LIMIT_%1(SINTEGER VALUE, INTEGER STEP)"),
            QStringLiteral("{"),
            QStringLiteral("    INTEGER I, SUM"),
            QStringLiteral("    SUM = 0"),
            QStringLiteral("    IF (VALUE > VOLUME_MAX)"),
            QStringLiteral("        RETURN VOLUME_MAX"),
            QStringLiteral("    ELSE IF (VALUE < 0)"),
            QStringLiteral("        RETURN 0"),
            QStringLiteral("    FOR (I = 1; I <= ROOM_%1_PRESETS; I++)"),
            QStringLiteral("    {"),
            QStringLiteral("        SUM = SUM + LEVELS_%1[I] * STEP"),
            QStringLiteral("        IF (SUM > 1000)"),
            QStringLiteral("            BREAK"),
            QStringLiteral("    }"),
            QStringLiteral("    SWITCH (STEP)"),
            QStringLiteral("    {"),
            QStringLiteral("        CASE 1: SUM = SUM + 1"),
            QStringLiteral("        CASE 2: SUM = SUM * 2"),
            QStringLiteral("        DEFAULT: SUM = SUM / 2"),
            QStringLiteral("    }"),
            QStringLiteral("    RETURN (VALUE + SUM % 7) & $FF"),
            QStringLiteral("}"),
            QStringLiteral(""),
            QStringLiteral("DEFINE_CALL 'RESET_%1' (INTEGER TO_VALUE)"),
            QStringLiteral("{"),
            QStringLiteral("    VOLUME_%1 = LIMIT_%1(TO_VALUE, 1)"),
            QStringLiteral("    MUTED_%1 = 0"),
            QStringLiteral("    REPLY_%1 = \"'VOL ', ITOA(VOLUME_%1), 13, 10\""),
            QStringLiteral("}"),
            QStringLiteral(""),
        };
        routines.addRoom(function, r);

        // Starting volumes differ from room to room: room 25 passes 40 + 25 % 20, that is 40 + 5.
        start.add(QStringLiteral("VOLUME_%1 = LIMIT_%1(40 + %2, 1)").arg(r).arg(room % 20));

        // Two BUTTON_EVENT headings share one body, which tells them apart by channel: 1 raises
        // the volume by VOLUME_STEP, the other lowers it. The body uses the room's device, LIMIT
        // function and RESET routine, so the compiler has names to resolve across sections.
        const QStringList event = {
            QStringLiteral("BUTTON_EVENT [PANEL_%1, 1]"),
            QStringLiteral("BUTTON_EVENT [PANEL_%1, 2]"),
            QStringLiteral("{"),
            QStringLiteral("    PUSH:"),
            QStringLiteral("    {"),
            QStringLiteral("        IF (BUTTON.INPUT.CHANNEL = 1)"),
            QStringLiteral("            VOLUME_%1 = LIMIT_%1(VOLUME_%1 + VOLUME_STEP, 2)"),
            QStringLiteral("        ELSE"),
            QStringLiteral("            VOLUME_%1 = LIMIT_%1(VOLUME_%1 - VOLUME_STEP, 2)"),
            QStringLiteral("        SEND_STRING PROJ_%1, \"'VOL ', ITOA(VOLUME_%1), 13\""),
            QStringLiteral("    }"),
            QStringLiteral("    RELEASE: CALL 'RESET_%1' (VOLUME_%1)"),
            QStringLiteral("}"),
            QStringLiteral(""),
            QStringLiteral("DATA_EVENT [PROJ_%1]"),
            QStringLiteral("{"),
            QStringLiteral("    STRING:"),
            QStringLiteral("    {"),
            QStringLiteral("        REPLY_%1 = DATA.TEXT"),
            QStringLiteral("        IF (FIND_STRING(REPLY_%1, 'ERR', 1))"),
            QStringLiteral("            MUTED_%1 = 1"),
            QStringLiteral("    }"),
            QStringLiteral("}"),
            QStringLiteral(""),
        };
        events.addRoom(event, r);

        // The modulus must be written with a space after the percent sign. addRoom replaces each
        // "%1" it meets, so "%100" would turn into the room's number followed by "00", while "%
        // 100" is left alone.
        const QStringList pass = {
            QStringLiteral("PASSES_%1 = PASSES_%1 + 1"),
            QStringLiteral("IF (PASSES_%1 % 100 = 0 AND NOT MUTED_%1)"),
            QStringLiteral("{"),
            QStringLiteral("    LEVELS_%1[PASSES_%1 % 8 + 1] = VOLUME_%1 * 2 - (PASSES_%1 >> 3)"),
            QStringLiteral("    WHILE (LENGTH_STRING(REPLY_%1) > 32)"),
            QStringLiteral("        REPLY_%1 = MID_STRING(REPLY_%1, 2, 40)"),
            QStringLiteral("}"),
        };
        mainline.addRoom(pass, r);
    }
    *lineCount = program.lines();
    *roomCount = rooms;
    // Joins the sections in the order in which the program declares things before using them. The
    // five "\n" are the blank lines that lines() does not know of. Routines and events need none
    // after them, as each room's part there already ends in a blank line.
    return head.text + "\n" + devices.text + "\n" + constants.text + "\n" + variables.text + "\n" +
           routines.text + start.text + "\n" + events.text + mainline.text;
}

// The same building in Lua 5.4, line for line: each room's devices, constants, variables,
// functions, start, events and mainline take as many lines as in the program above, with the
// constructs a Lua programmer would use for them (tables for records, locals, if/elseif, for,
// string methods). Rooms keep their state in tables, as a chunk has at most 200 locals.
QByteArray generateLuaProgram(int rooms, int targetLines, int* lineCount)
{
    // Writes exactly `rooms` rooms of 70 lines each, as many as a room takes in generateProgram,
    // plus 8 fixed lines. With 1429 rooms that is 100038 lines against the 100045 of the other
    // program, so seven blank lines are added to the head. A change to the number of lines per
    // room on one side has to be made on the other too.
    Sections program;
    Section &head = program.head, &devices = program.devices, &constants = program.constants,
            &variables = program.variables, &routines = program.routines, &start = program.start,
            &events = program.events, &mainline = program.mainline;
    head.add(
        QByteArray("-- Generated by yvbench: the Lua twin of the benchmark building, one block per room."));
    // The head declares nine locals in all, however many rooms follow. The limit_N and reset_N
    // functions are globals, so they do not count towards the limit on locals either.
    head.add(QByteArray("local VOLUME_MAX, VOLUME_STEP = 100, 5"));
    head.add(QByteArray("local panel, proj, presets, rooms = {}, {}, {}, {}"));
    head.add(QByteArray("local button_events, data_events = {}, {}"));
    head.add(QByteArray("local function send_string(device, text) device.sent = text end"));
    // Opens the function that the "end" after the room loop closes; each room's part falls between
    // them. One `room` variable is declared here and set again by each room, so the number of
    // locals does not grow with the building.
    mainline.add(QByteArray("function mainline()"));
    mainline.add(QByteArray("local room"));

    // Runs over the room count of the first program instead of up to a number of lines, so both
    // buildings hold the same rooms.
    for (int room = 1; room <= rooms; ++room) {
        const QString r = QString::number(room);
        devices.add(
            QStringLiteral("panel[%1] = {number = %2, port = 1, system = 0}").arg(r).arg(10000 + room));
        devices.add(
            QStringLiteral("proj[%1] = {number = %2, port = 1, system = 0}").arg(r).arg(5000 + room % 1000));
        constants.add(QStringLiteral("presets[%1] = %2").arg(r).arg(room % 8 + 1));
        // The room's table must exist before the next four lines set fields in it.
        variables.add(QStringLiteral("rooms[%1] = {reply = \"\"}").arg(r));
        variables.add(QStringLiteral("rooms[%1].volume = 40").arg(r));
        variables.add(QStringLiteral("rooms[%1].muted = 0").arg(r));
        variables.add(QStringLiteral("rooms[%1].passes = 0").arg(r));
        variables.add(QStringLiteral("rooms[%1].levels = {0, 0, 0, 0, 0, 0, 0, 0}").arg(r));

        // The doubled backslashes leave \r and \n as two characters each in the Lua source, for
        // Lua's own parser to turn into control characters. With a single backslash a real line
        // break would land inside the Lua string, which Lua does not accept and which would upset
        // the line count. "//" keeps the halved sum an integer, as "/" gives a float in Lua 5.4.
        const QStringList function = {
            QStringLiteral("function limit_%1(value, step)"),
            QStringLiteral("  local room = rooms[%1]"),
            QStringLiteral("  local sum = 0"),
            QStringLiteral("  if value > VOLUME_MAX then"),
            QStringLiteral("    return VOLUME_MAX"),
            QStringLiteral("  elseif value < 0 then"),
            QStringLiteral("    return 0"),
            QStringLiteral("  end"),
            QStringLiteral("  for i = 1, presets[%1] do"),
            QStringLiteral("    sum = sum + room.levels[i] * step"),
            QStringLiteral("    if sum > 1000 then"),
            QStringLiteral("      break"),
            QStringLiteral("    end"),
            QStringLiteral("  end"),
            QStringLiteral("  if step == 1 then"),
            QStringLiteral("    sum = sum + 1"),
            QStringLiteral("  elseif step == 2 then"),
            QStringLiteral("    sum = sum * 2"),
            QStringLiteral("  else"),
            QStringLiteral("    sum = sum // 2"),
            QStringLiteral("  end"),
            QStringLiteral("  return (value + sum % 7) & 0xFF"),
            QStringLiteral("end"),
            QStringLiteral("function reset_%1(to_value)"),
            QStringLiteral("  local room = rooms[%1]"),
            QStringLiteral("  room.volume = limit_%1(to_value, 1)"),
            QStringLiteral("  room.muted = 0"),
            QStringLiteral("  room.reply = \"VOL \" .. tostring(room.volume) .. \"\\r\\n\""),
            QStringLiteral("end"),
            QStringLiteral(""),
        };
        routines.addRoom(function, r);

        start.add(QStringLiteral("rooms[%1].volume = limit_%1(40 + %2, 1)").arg(r).arg(room % 20));

        // The handlers are stored under the device's own table as key, so panel[N] and proj[N]
        // have to be filled earlier in the chunk. find() is called with its plain flag, so "ERR"
        // is searched for as ordinary text and not as a pattern.
        const QStringList event = {
            QStringLiteral("button_events[panel[%1]] = function(channel, push)"),
            QStringLiteral("  local room = rooms[%1]"),
            QStringLiteral("  local step = VOLUME_STEP"),
            QStringLiteral("  if push then"),
            QStringLiteral("    if channel == 1 then"),
            QStringLiteral("      room.volume = limit_%1(room.volume + step, 2)"),
            QStringLiteral("    else"),
            QStringLiteral("      room.volume = limit_%1(room.volume - step, 2)"),
            QStringLiteral("    end"),
            QStringLiteral("    send_string(proj[%1], \"VOL \" .. tostring(room.volume) .. \"\\r\")"),
            QStringLiteral("  else"),
            QStringLiteral("    reset_%1(room.volume)"),
            QStringLiteral("  end"),
            QStringLiteral("end"),
            QStringLiteral(""),
            QStringLiteral("data_events[proj[%1]] = function(text)"),
            QStringLiteral("  local room = rooms[%1]"),
            QStringLiteral("  room.reply = text"),
            QStringLiteral("  local found = text:find(\"ERR\", 1, true)"),
            QStringLiteral("  if found then"),
            QStringLiteral("    room.muted = 1"),
            QStringLiteral("  end"),
            QStringLiteral("end"),
            QStringLiteral(""),
        };
        events.addRoom(event, r);

        // reply:sub(2, 41) takes 40 characters from the second on, as MID_STRING(REPLY, 2, 40)
        // does in the other program. The whole loop stands on one line here and takes two there;
        // the blank line at the end makes up for it. The space after "%" in "% 100" is needed, as
        // in the other program's mainline.
        const QStringList pass = {
            QStringLiteral("room = rooms[%1]"),
            QStringLiteral("room.passes = room.passes + 1"),
            QStringLiteral("if room.passes % 100 == 0 and room.muted == 0 then"),
            QStringLiteral("  room.levels[room.passes % 8 + 1] = room.volume * 2 - (room.passes >> 3)"),
            QStringLiteral("  while #room.reply > 32 do room.reply = room.reply:sub(2, 41) end"),
            QStringLiteral("end"),
            QStringLiteral(""),
        };
        mainline.addRoom(pass, r);
    }
    // Closes mainline(); it has to come after the last room's part has been added.
    mainline.add(QByteArray("end"));
    // The sections' headings differ between the two languages; blank lines make up the rest.
    while (program.lines() < targetLines)
        head.add(QByteArray());
    *lineCount = program.lines();
    // Joined without separators, so lines() is exact here. The order lets the chunk run as well as
    // parse: devices and rooms are filled before the handlers and the start section use them, and
    // limit_N is defined before the start section calls it.
    return head.text + devices.text + constants.text + variables.text + routines.text + start.text +
           events.text + mainline.text;
}

// Looks only next to this executable; an empty string means there is no such program there.
// benchCompile takes that as a reason to leave the runtime out, not as a failure.
QString besideYvbench(const QString& name)
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    return QFileInfo(path).isExecutable() ? path : QString();
}

// tests/isolate gives its command a network namespace of its own with this interface in it;
// the host has none of that name. Asked of the kernel, as /sys still shows the host's.
bool insideIsolation()
{
    // if_nametoindex answers for the network namespace of the calling process and returns 0 when
    // it has no interface of that name.
    return if_nametoindex("veth-peer") != 0;
}

// Reads the highest resident size the kernel has noted for a process, or -1 if the status file
// cannot be opened or has no such line. The process must still be alive, as its memory figures go
// when it ends.
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Everything is read in one go because files in /proc report a size of 0, which would end a
    // loop on atEnd() at once. A line such as "VmHWM:   123456 kB" loses its first six characters,
    // is trimmed and split at the space, leaving 123456.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// `ok` tells only that the program came online and was measured. Errors in the log are counted
// apart from it, so a run can be ok and still have error lines; benchCompile asks for both.
// peakKiB stays 0 when the program never came online and is -1 when the figure could not be read.
struct RuntimeRun
{
    bool ok = false;
    qint64 peakKiB = 0;
    int errorLines = 0;
    QStringList firstErrors;
    QString problem;
};

// The runtime's log marks a program error "Error:" in English and "错误:" in Chinese. Other
// notices may carry either word inside a message of their own, but none that a clean program
// raises does.
bool isErrorLine(const QString& line)
{
    return line.contains(QLatin1String("Error")) || line.contains(QStringLiteral("错误"));
}

// Starts yvcontrol on the program object in a folder of its own, waits until it has run the
// start section and raised the online events of its ports, lets the mainline run a while and
// stops it. Its peak resident memory is read while it still runs, and its log for errors.
RuntimeRun runRuntime(const QString& yvcontrol, const QString& folder, const QString& object)
{
    // The order of steps matters here: the program object is put in place before the runtime
    // starts, memory is read before it is told to stop, and the log is searched after it has
    // ended, so that messages from its shutdown count too.
    RuntimeRun result;
    QDir work(folder);
    for (const char* sub : {"home", "config", "data", "tmp"})
        work.mkpath(QLatin1String(sub));
    const QString master = work.filePath(QStringLiteral("data/yelvant/master"));
    QDir().mkpath(master);
    // QFile::copy does not overwrite an existing file, so an object left from before has to go
    // first.
    QFile::remove(master + QStringLiteral("/program.yobj"));
    if (!QFile::copy(object, master + QStringLiteral("/program.yobj"))) {
        result.problem = QStringLiteral("cannot copy the program object");
        return result;
    }

    // QProcess serves here, and not runChild, because the log has to be read and the process
    // stopped while it runs.
    QProcess runtime;
    // Starts from yvbench's own environment and replaces only the entries below, so PATH and the
    // like still reach the runtime. The home, configuration, data and temporary folders all lie
    // under `folder`; XDG_DATA_HOME is the folder in which the program object was placed above.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), work.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), work.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("TMPDIR"), work.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    runtime.setProcessEnvironment(environment);
    runtime.setWorkingDirectory(folder);
    // Both streams arrive as one log, so an error is found whichever stream it was written to.
    runtime.setProcessChannelMode(QProcess::MergedChannels);
    runtime.start(yvcontrol, QStringList());
    if (!runtime.waitForStarted(10000)) {
        result.problem = QStringLiteral("yvcontrol did not start");
        return result;
    }

    // The last port's online notice comes after the start section: "5001:8:0" in either
    // language (4 ports in the reduced edition, 8 in the full one).
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    bool online = false;
    // Ends at the notice, after the time limit or when the process has ended. No event loop runs
    // in yvbench, so the waitFor calls are what fetch output and notice the end of the process.
    // The 200 ms limit makes the loop look at the clock even when nothing is logged. The search
    // goes over the whole log so far, so a notice split between two reads is still found.
    while (!online && clock.elapsed() < ProcessTimeoutMs && runtime.state() == QProcess::Running) {
        runtime.waitForReadyRead(200);
        log += runtime.readAll();
        online = log.contains("5001:8:0") || log.contains("5001:4:0");
    }
    if (online) {
        // Some twenty passes of the mainline.
        QElapsedTimer settle;
        settle.start();
        // Reads on while it waits, for two seconds at most, so that errors raised by the mainline
        // land in the log. It stops early if the runtime ends by itself.
        while (settle.elapsed() < 2000 && runtime.state() == QProcess::Running) {
            runtime.waitForReadyRead(100);
            log += runtime.readAll();
        }
        result.peakKiB = peakResidentKiB(runtime.processId());
    }
    // Noted before terminate(), because afterwards the process is stopped in either case and a
    // time-out could no longer be told from a runtime that ended on its own.
    const bool stillRunning = runtime.state() == QProcess::Running;
    runtime.terminate();
    // terminate() only asks the process to end. If it has not done so within ten seconds it is
    // killed, so that no runtime is left behind using the temporary folder.
    if (!runtime.waitForFinished(10000)) {
        runtime.kill();
        runtime.waitForFinished(5000);
    }
    log += runtime.readAll();

    for (const QString& line : QString::fromUtf8(log).split(QLatin1Char('\n'))) {
        if (!isErrorLine(line))
            continue;
        // Each matching line is counted but only the first three are kept, so a program that
        // raises the same error in every pass still gives a short report.
        ++result.errorLines;
        if (result.firstErrors.size() < 3)
            result.firstErrors << line.trimmed();
    }
    // A single problem is reported, the earliest in the course of the run: the missing notice
    // comes before the missing memory figure, which could not have been taken without it.
    if (!online)
        result.problem = stillRunning ? QStringLiteral("no online notice of the last port in time")
                                      : QStringLiteral("yvcontrol ended before its ports came online");
    else if (result.peakKiB < 0)
        result.problem = QStringLiteral("cannot read VmHWM of yvcontrol");
    result.ok = result.problem.isEmpty();
    return result;
}

QString mebibytes(qint64 kib)
{
    // Division by 1024.0 keeps the fraction: 1536 KiB is shown as "1.5 MiB".
    return QStringLiteral("%1 MiB").arg(kib / 1024.0, 0, 'f', 1);
}

// Generates both programs, times ycc and luac in turns, prints the rates and, inside the
// isolation, runs the compiled program in yvcontrol. The result is the exit status: 1 if a tool
// refuses its program or the runtime reports a problem or errors, 0 otherwise. Speed has no
// influence on it. A missing luac or yvcontrol only leaves its part out.
int benchCompile(int targetLines)
{
    const QString ycc = yccPath();
    if (ycc.isEmpty()) {
        out() << "ycc not found next to yvbench nor in the build folder; build it first (ninja ycc)"
              << Qt::endl;
        return 1;
    }
    // The folder and everything in it go when this object is destroyed, on early returns as well,
    // unless auto-removal is switched off below.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        out() << "cannot create a temporary folder" << Qt::endl;
        return 1;
    }
    // YV_BENCH_KEEP=1 leaves the generated programs behind, for profiling ycc or yvcontrol on them.
    if (qEnvironmentVariableIntValue("YV_BENCH_KEEP") == 1) {
        dir.setAutoRemove(false);
        out() << "programs kept in " << dir.path() << Qt::endl;
    }
    int lines = 0;
    int rooms = 0;
    const QByteArray source = generateProgram(targetLines, &lines, &rooms);
    const QString name = QStringLiteral("building.yts");
    // The count the generator kept must agree with what ycc reads.
    lines = source.count('\n');
    int luaLines = 0;
    // Takes the recounted line total as its target, blank separators included, so the Lua text is
    // padded to the length of the real file and not to the generator's smaller count.
    const QByteArray luaSource = generateLuaProgram(rooms, lines, &luaLines);
    const QString luaName = QStringLiteral("building.lua");
    luaLines = luaSource.count('\n');
    if (!writeFile(dir.filePath(name), source) || !writeFile(dir.filePath(luaName), luaSource)) {
        out() << "cannot write the programs into " << dir.path() << Qt::endl;
        return 1;
    }
    // An empty path leaves the Lua half out: the loop below skips it and luacSeconds stays empty.
    const QString luac = lua54({"luac5.4", "luac"});

    out() << "ycc: " << ycc << Qt::endl;
    out() << "program: " << lines << " lines, " << source.size() << " bytes, " << rooms << " rooms"
          << Qt::endl;
    if (luac.isEmpty())
        out() << "luac 5.4 is missing (apt-get install -y lua5.4): the Lua side is not measured" << Qt::endl;
    else
        out() << "Lua twin: " << luaLines << " lines, " << luaSource.size() << " bytes, for " << luac << " -p"
              << Qt::endl;

    // Runs of ycc then luac, interleaved, so that a busy neighbour weighs on both sides alike.
    std::vector<double> seconds;
    std::vector<double> luacSeconds;
    long yccPeakKiB = 0;
    // The first refusal ends the benchmark, so after the loop `seconds` holds one time for each
    // run and, if luac was found, luacSeconds does as well.
    for (int i = 0; i < Runs; ++i) {
        const ChildRun run = runYcc(ycc, dir.path(), name);
        if (!run.ok) {
            out() << "ycc refused the generated program: " << run.messages.left(2000) << Qt::endl;
            return 1;
        }
        seconds.push_back(run.nanoseconds / 1e9);
        // The largest peak of all runs is kept, while for time the best and the median are used: a
        // neighbour can slow a run down, but the memory ycc may need is its highest figure.
        yccPeakKiB = std::max(yccPeakKiB, run.peakKiB);
        QString line = QStringLiteral("run %1: ycc %2 s").arg(i + 1).arg(seconds.back(), 0, 'f', 3);
        if (!luac.isEmpty()) {
            // With -p luac parses the program and writes no output file. The bare file name is
            // enough, as runChild changes into the folder first.
            const ChildRun parsed = runChild(luac, {QStringLiteral("-p"), luaName}, dir.path());
            if (!parsed.ok) {
                out() << "luac refused the generated Lua program: " << parsed.messages.left(2000) << Qt::endl;
                return 1;
            }
            luacSeconds.push_back(parsed.nanoseconds / 1e9);
            line += QStringLiteral(", luac -p %1 s").arg(luacSeconds.back(), 0, 'f', 3);
        }
        out() << line << Qt::endl;
    }
    // Relies on ycc having written building.yobj beside building.yts. The same path is handed to
    // runRuntime later, which reports a problem if it cannot copy the file.
    const QString object = dir.filePath(QStringLiteral("building.yobj"));
    const double objectSize = QFileInfo(object).size();
    const double best = *std::min_element(seconds.begin(), seconds.end());
    const double middle = median(seconds);
    // Printed for comparison only; a slower result does not change the exit status.
    const double target = 100000;
    out() << QStringLiteral("program object: %1 bytes").arg(objectSize, 0, 'f', 0) << Qt::endl;
    // For example, 100045 lines in a best time of 0.5 s are 200090 lines per second, shown as
    // 2.00x the target.
    out() << QStringLiteral(
                 "lines per second (one core): best %1, median %2; target %3 (best is %4x the target)")
                 .arg(lines / best, 0, 'f', 0)
                 .arg(lines / middle, 0, 'f', 0)
                 .arg(target, 0, 'f', 0)
                 .arg(lines / best / target, 0, 'f', 2)
          << Qt::endl;
    if (!luacSeconds.empty()) {
        // Per line, as the two programs differ by a few lines of headings.
        const double luacBest = *std::min_element(luacSeconds.begin(), luacSeconds.end());
        const double luacMiddle = median(luacSeconds);
        // Time per line of ycc divided by time per line of luac, so above 1 means that ycc is the
        // slower one. With equal line counts, medians of 0.6 s and 0.1 s give "6.0x".
        out() << QStringLiteral("luac -p lines per second: best %1, median %2; ratio ycc / luac per line: "
                                "median %3x, best %4x")
                     .arg(luaLines / luacBest, 0, 'f', 0)
                     .arg(luaLines / luacMiddle, 0, 'f', 0)
                     .arg((middle / lines) / (luacMiddle / luaLines), 0, 'f', 1)
                     .arg((best / lines) / (luacBest / luaLines), 0, 'f', 1)
              << Qt::endl;
    }
    out() << "ycc peak resident memory: " << mebibytes(yccPeakKiB) << Qt::endl;

    // From here on the compiler's figures are already printed. Leaving without the runtime
    // therefore returns 0, both when yvcontrol is missing and when yvbench is not isolated.
    const QString yvcontrol = besideYvbench(QStringLiteral("yvcontrol"));
    if (yvcontrol.isEmpty()) {
        out() << "yvcontrol not found next to yvbench (ninja yvcontrol): the runtime is not measured"
              << Qt::endl;
        return 0;
    }
    if (!insideIsolation()) {
        out() << "not inside tests/isolate: the runtime is not started (run tests/isolate yvbench compile)"
              << Qt::endl;
        return 0;
    }
    // The runtime gets a subfolder of its own in the temporary folder, which runRuntime creates,
    // so its files do not mix with the compiler's.
    const RuntimeRun runtime = runRuntime(yvcontrol, dir.filePath(QStringLiteral("runtime")), object);
    if (runtime.peakKiB > 0)
        out() << "yvcontrol peak resident memory (VmHWM) holding the program: " << mebibytes(runtime.peakKiB)
              << Qt::endl;
    if (!runtime.ok)
        out() << "yvcontrol: " << runtime.problem << Qt::endl;
    if (runtime.errorLines == 0) {
        out() << "yvcontrol log: no errors" << Qt::endl;
    } else {
        out() << "yvcontrol log: " << runtime.errorLines
              << " error lines, the first: " << runtime.firstErrors.join(QStringLiteral(" | ")) << Qt::endl;
    }
    // A run without a problem still fails the benchmark if its log held a single error line.
    return runtime.ok && runtime.errorLines == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// interpret

struct Workload
{
    // Also the base of the file names: <name>.yts is written, <name>.yobj is expected from ycc and
    // <name>.lua is run. It has to match the Lua script's name exactly, and it is what the command
    // line's program argument is compared with.
    QString name;
    QString source;   // %1 is the iteration count
    QString checksum; // the global the Lua program's checksum is compared with
    // The count at scale 1, chosen per program as one iteration ranges from a few operations to
    // several nested loops.
    int iterations;
};

// A benchmark program: its name, then the constants and types its variables need (`before`),
// the global N that holds the iteration count (%1) and the loop variable I, then the program's
// own variables and code (`rest`).
Workload loopProgram(const QString& name, const QString& before, const QString& rest, const QString& checksum,
                     int iterations)
{
    // The %1 after "N =" is left open; runOurs fills it with the iteration count. That single
    // arg() call fills only the lowest marker, so text such as the '%05d' in the "format" program
    // survives it. Elsewhere a modulus is written with a space after the percent sign and so is no
    // marker.
    return {name,
            QStringLiteral("PROGRAM_NAME = 'bench ") + name + QStringLiteral("'\n\n") + before +
                QStringLiteral("DEFINE_VARIABLE\nLONG N = %1\nLONG I\n") + rest,
            checksum, iterations};
}

Workload loopProgram(const QString& name, const QString& rest, const QString& checksum, int iterations)
{
    // For programs that declare no constants or types ahead of their variables.
    return loopProgram(name, QString(), rest, checksum, iterations);
}

// The reply parser of "parse200" and "parse20": KEY=VALUE fields, each ended by ';', taken
// apart with the string built-ins. A value with digits adds its first number three times, any
// other adds its length and the code of its key's first letter (bench/lua/parser.lua).
QString parserProgram(const QString& name, const QStringList& replies)
{
    // The longest reply sets the second dimension of REPLIES, so each one fits its row whole.
    int width = 0;
    for (const QString& reply : replies)
        width = std::max(width, int(reply.size()));
    // All four markers are filled by one arg() call with several strings, which replaces them in a
    // single pass. So the "%1" given for %2 is inserted as plain text and is not filled again; it
    // remains as the marker that runOurs replaces with the iteration count. Chained arg() calls
    // would overwrite it.
    QString text =
        QStringLiteral(R"yts(PROGRAM_NAME = 'bench %1'

DEFINE_VARIABLE
LONG N = %2
LONG I
LONG TOTAL
CHAR REPLIES[%3][%4]

DEFINE_FUNCTION LONG PARSE(CHAR REPLY[])
{
    CHAR BUF[200]
    CHAR FIELD[64]
    CHAR KEY[32]
    CHAR VALUE[48]
    INTEGER POS
    SINTEGER NUMBER
    LONG SUM
    SUM = 0
    BUF = REPLY
    WHILE (FIND_STRING(BUF, ';', 1))
    {
        FIELD = REMOVE_STRING(BUF, ';', 1)
        POS = FIND_STRING(FIELD, '=', 1)
        KEY = LEFT_STRING(FIELD, POS - 1)
        VALUE = MID_STRING(FIELD, POS + 1, LENGTH_STRING(FIELD) - POS - 1)
        NUMBER = ATOI(VALUE)
        IF (NUMBER <> 0)
            SUM = SUM + NUMBER * 3
        ELSE
            SUM = SUM + LENGTH_STRING(VALUE) + KEY[1]
    }
    RETURN SUM
}

DEFINE_START
)yts")
            .arg(name, QStringLiteral("%1"), QString::number(replies.size()), QString::number(width));
    // The list counts from 0 and the program's arrays from 1. The replies go into quoted literals
    // without any escaping, so they must not contain a single quote.
    for (int i = 0; i < replies.size(); ++i)
        text += QStringLiteral("REPLIES[%1] = '%2'\n").arg(i + 1).arg(replies[i]);
    // Only this added piece goes through arg(), so the open marker after "N =" in the text before
    // it is left alone. With four replies the index is I % 4 + 1, which picks rows 2, 3, 4, 1 and
    // so on.
    text += QStringLiteral(R"yts(TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    TOTAL = (TOTAL + PARSE(REPLIES[I % %1 + 1])) % 1000003
}
)yts")
                .arg(replies.size());
    return text;
}

// The "globals" program past its head (see loopProgram): eight volumes and eight mutes, each a
// global of its own name, one IF / ELSE IF chain choosing whose turn it is, and a sum over all of
// them (bench/lua/globals.lua spells the same out).
QString globalsProgram()
{
    // The eight branches test K for 0 to 7, and the loop sets K = I % 8, so exactly one branch is
    // taken in each pass. Another count here would need the same change in that modulus and in the
    // Lua script.
    const int count = 8;
    QString declarations, initial, chain, sum;
    for (int k = 1; k <= count; ++k) {
        declarations += QStringLiteral("INTEGER VOL_%1\nINTEGER MUTE_%1\n").arg(k);
        // Volumes start at 10, 20 and so on up to 80, all below the 200 at which a branch begins
        // to flip its mute.
        initial += QStringLiteral("VOL_%1 = %2\nMUTE_%1 = 0\n").arg(k).arg(k * 10);
        // The markers are, in order, the keyword, the value of K to match, the number in the
        // variable names and the step added. For k = 1 that is "IF (K == 0)" with VOL_1 raised by
        // 3, for k = 2 "ELSE IF (K == 1)" with VOL_2 raised by 4.
        chain += QStringLiteral("    %1 (K == %2)\n    {\n        VOL_%3 = (VOL_%3 + %4) % 256\n"
                                "        IF (VOL_%3 > 200)\n            MUTE_%3 = !MUTE_%3\n    }\n")
                     .arg(k == 1 ? QStringLiteral("IF") : QStringLiteral("ELSE IF"))
                     .arg(k - 1)
                     .arg(k)
                     .arg(k + 2);
        // Multiplying by 1 - MUTE makes a muted volume count as 0 without another branch.
        sum += QStringLiteral("%1VOL_%2 * (1 - MUTE_%2)").arg(k == 1 ? QString() : QStringLiteral(" + ")).arg(k);
    }
    return QStringLiteral("LONG K\nLONG TOTAL\n") +
           declarations + QStringLiteral("\nDEFINE_START\n") + initial +
           QStringLiteral("TOTAL = 0\nFOR (I = 1; I <= N; I++)\n{\n    K = I % 8\n") + chain +
           QStringLiteral("    TOTAL = (TOTAL + ") + sum + QStringLiteral(") % 1000003\n}\n");
}

// The head of the start sections of "sort" and "qsort": ACC and SEED set, and in each pass of
// the loop over I `count` numbers below 1000 made into `array` from SEED.
QString generatedNumbers(const QString& array, int count)
{
    return QStringLiteral(R"yts(DEFINE_START
ACC = 0
SEED = 7
FOR (I = 1; I <= N; I++)
{
    FOR (K = 1; K <= %2; K++)
    {
        SEED = (SEED * 1103 + 12345) % 65536
        %1[K] = SEED % 1000
    }
)yts")
        .arg(array)
        .arg(count);
}

// "atoi" and "hexconv": a number made from I and the sum so far turned into text by `toText`
// and read back by `fromText`, 50,000 iterations.
Workload textRoundTrip(const QString& name, const QString& toText, const QString& fromText, int factor, int range)
{
    // The four markers are filled here, before loopProgram puts "N = %1" in front; filled
    // afterwards, the first arg() would overwrite the open iteration count as well. For "atoi" the
    // first pass converts 37 to "37" and makes ACC 0 + 37 + 2 = 39; the second converts 74 + 39 =
    // 113 and makes it 39 + 113 + 3 = 155.
    return loopProgram(name,
                       QStringLiteral(R"yts(LONG ACC
CHAR S[16]

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    S = %1((I * %3 + ACC) % %4)
    ACC = (ACC + %2(S) % 1000 + LENGTH_STRING(S)) % 1000003
}
)yts")
                           .arg(toText, fromText)
                           .arg(factor)
                           .arg(range),
                       QStringLiteral("ACC"), 50000);
}

// Each start section runs one loop of N iterations; the matching bench/lua/<name>.lua computes
// the same checksum. A start section runs several times in one context, so each sets every
// global it reads before reading it.
std::vector<Workload> workloads()
{
    // A new program needs a Lua script of the same name that computes the same checksum, or
    // benchInterpret reports the difference and returns 1. The checksum global must end as a
    // number, as numberOf reads nothing else. Iteration counts are set so that a run stays short.
    std::vector<Workload> all;
    // Each result feeds the next, so no pass can be skipped: the first gives 0 * 31 + 7 + 1 = 8,
    // the second 8 * 31 + 14 + 2 = 264. The modulus keeps ACC small enough for the products not to
    // overflow.
    all.push_back(loopProgram(QStringLiteral("arith"), QStringLiteral(R"yts(LONG ACC

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    ACC = (ACC * 31 + I * 7 + (I % 13)) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 200000));
    // Each pass adds three characters. From an empty BUF the 14th pass reaches 42 and cuts it back
    // to 10; from then on each tenth pass reaches 40 and cuts again. BUF therefore never comes
    // near its 64 bytes.
    all.push_back(loopProgram(QStringLiteral("strings"), QStringLiteral(R"yts(LONG TOTAL
CHAR BUF[64]
CHAR PART[16]

DEFINE_START
TOTAL = 0
BUF = ''
FOR (I = 1; I <= N; I++)
{
    BUF = "BUF, 'ab', ITOA(I % 10)"
    IF (LENGTH_STRING(BUF) >= 40)
    {
        PART = MID_STRING(BUF, 3, 5)
        TOTAL = TOTAL + LENGTH_STRING(PART) + PART[2]
        BUF = LEFT_STRING(BUF, 10)
    }
}
)yts"),
                              QStringLiteral("TOTAL"), 20000));
    // Measures the cost of a call: the body is one short expression. The result goes back in as
    // the first argument, so the calls depend on each other: 1 after the first pass, 1 * 3 + 2 = 5
    // after the second.
    all.push_back(loopProgram(QStringLiteral("calls"), QStringLiteral(R"yts(LONG ACC

DEFINE_FUNCTION LONG STEP(LONG X, LONG Y)
{
    RETURN (X * 3 + Y) % 100003
}

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    ACC = STEP(ACC, I)
}
)yts"),
                              QStringLiteral("ACC"), 100000));
    // The argument runs from 8 to 15. FIB(8) makes 67 calls and FIB(15) makes 1973, so an
    // iteration here is heavy and 100 of them are enough.
    all.push_back(loopProgram(QStringLiteral("recurse"), QStringLiteral(R"yts(LONG ACC

DEFINE_FUNCTION LONG FIB(LONG K)
{
    IF (K < 2)
        RETURN K
    RETURN FIB(K - 1) + FIB(K - 2)
}

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    ACC = (ACC + FIB(I % 8 + 8)) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 100));
    all.push_back(loopProgram(QStringLiteral("blockvars"), QStringLiteral(R"yts(LONG ACC

DEFINE_FUNCTION LONG MIX(LONG SEED)
{
    LONG ACC
    INTEGER I
    ACC = SEED
    FOR (I = 1; I <= 8; I++)
    {
        LONG T
        INTEGER K
        T = ACC * 7 + I
        K = T % 13
        IF (K > 6)
        {
            LONG U
            U = T % 101 + K
            ACC = (ACC + U) % 100003
        }
        ELSE
            ACC = (ACC + T) % 100003
    }
    RETURN ACC
}

(* A block variable is LOCAL_VAR unless said otherwise: one per declaration, kept between runs
   of its block and shared by the calls of a recursion. Each call needs its own HERE. *)
DEFINE_FUNCTION LONG DEPTH(INTEGER K, LONG SEED)
{
    IF (K > 0)
    {
        STACK_VAR LONG HERE
        HERE = (SEED * 5 + K) % 9973
        RETURN DEPTH(K - 1, HERE) + HERE % 7
    }
    RETURN SEED
}

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    ACC = (MIX(ACC + I) + DEPTH(4, I)) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 2000));
    // Put together directly and not by loopProgram, because parserProgram writes the whole text,
    // head included. The replies have 11 to 18 fields and the longest is 181 characters, which
    // must fit the parser's BUF[200]; a field, key or value must likewise fit its 64, 32 or 48
    // bytes.
    all.push_back(
        {QStringLiteral("parse200"),
         parserProgram(QStringLiteral("parse200"),
                       {QStringLiteral("POWER=ON;INPUT=HDMI2;VOLUME=45;MUTE=OFF;LAMP=1234;TEMP=38;FAN=2;"
                                       "ERR=0;SERIAL=AB1234;MODEL=PJ4K;ASPECT=AUTO;"),
                        QStringLiteral("STATUS=READY;SOURCE=DVI;PICTURE=MOVIE;BRIGHT=52;CONTRAST=48;"
                                       "COLOR=50;TINT=0;SHARP=3;GAMMA=2;HOURS=4021;FILTER=OK;"
                                       "SHUTTER=OPEN;"),
                        QStringLiteral("ZONE=4;NAME=BOARDROOM;ROUTE=IN3;LEVEL=65;MIC=ON;MICLEVEL=40;"
                                       "EQ=FLAT;DELAY=12;LIMIT=90;PHANTOM=ON;PRESET=7;LINK=UP;FW=V2;"
                                       "SCENE=MEETING;OCCUPIED=YES;TEMP=21;HUMID=40;"),
                        QStringLiteral("DISPLAY=1;POWER=STANDBY;INPUT=HDMI1;VOLUME=20;MUTE=ON;"
                                       "BACKLIGHT=70;ECO=OFF;SIGNAL=NONE;RES=1920;RATE=60;CEC=ON;"
                                       "IR=LOCKED;KEYS=OPEN;TEMP=41;FAN=AUTO;UPTIME=812;"
                                       "SERIAL=DX5521;LANG=EN;")}),
         QStringLiteral("TOTAL"), 300});
    // The same parser on replies of 20 characters, with more iterations as each does less.
    // "PWR=ON;IN=HDMI2;V=9;" gives 2 + 80 for the text value ON, then 2 * 3 and 9 * 3, in all 115.
    // A value of 0, as in "ERR=0;", goes the way of a text: its length 1 plus 69 for the letter E.
    all.push_back(
        {QStringLiteral("parse20"),
         parserProgram(QStringLiteral("parse20"),
                       {QStringLiteral("PWR=ON;IN=HDMI2;V=9;"), QStringLiteral("VOL=45;MUTE=0;IN=13;"),
                        QStringLiteral("TEMP=38;FAN=2;ERR=0;"), QStringLiteral("LAMP=1234;SRC=DVI12;")}),
         QStringLiteral("TOTAL"), 4000});
    // ROWS and COLUMNS go in as `before`, since the variable section that follows sizes GRID with
    // them. One iteration writes 16 * 24 = 384 elements and reads them all back.
    all.push_back(loopProgram(QStringLiteral("array2d"), QStringLiteral(R"yts(DEFINE_CONSTANT
ROWS = 16
COLUMNS = 24

)yts"),
                              QStringLiteral(R"yts(LONG R
LONG C
LONG TOTAL
LONG GRID[ROWS][COLUMNS]

DEFINE_START
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    FOR (R = 1; R <= ROWS; R++)
    {
        FOR (C = 1; C <= COLUMNS; C++)
            GRID[R][C] = (R * 31 + C * 17 + I) % 1000
    }
    FOR (R = 1; R <= ROWS; R++)
    {
        FOR (C = 1; C <= COLUMNS; C++)
            TOTAL = (TOTAL + GRID[R][C] * R) % 1000003
    }
}
)yts"),
                              QStringLiteral("TOTAL"), 1000));
    // The members are cleared at the start because the section runs several times in one context;
    // without that, LEVEL and HITS would carry over and each run would give another checksum. Each
    // 32nd iteration also adds up the whole table.
    all.push_back(loopProgram(QStringLiteral("structs"), QStringLiteral(R"yts(DEFINE_CONSTANT
ZONE_COUNT = 32

DEFINE_TYPE
STRUCTURE ZONE
{
    LONG LEVEL
    INTEGER GAIN
    INTEGER MUTED
    LONG HITS
}

)yts"),
                              QStringLiteral(R"yts(LONG J
LONG K
LONG TOTAL
ZONE ZONES[ZONE_COUNT]

DEFINE_START
FOR (K = 1; K <= ZONE_COUNT; K++)
{
    ZONES[K].LEVEL = 0
    ZONES[K].GAIN = 0
    ZONES[K].MUTED = 0
    ZONES[K].HITS = 0
}
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    J = I % ZONE_COUNT + 1
    ZONES[J].LEVEL = (ZONES[J].LEVEL + I * 3) % 1000
    ZONES[J].HITS = ZONES[J].HITS + 1
    IF (ZONES[J].LEVEL > 500)
        ZONES[J].MUTED = 1
    ELSE
        ZONES[J].MUTED = 0
    ZONES[J].GAIN = ZONES[J].LEVEL / 10
    TOTAL = (TOTAL + ZONES[J].GAIN + ZONES[J].MUTED * 7 + ZONES[J].HITS) % 1000003
    IF (I % ZONE_COUNT = 0)
    {
        FOR (K = 1; K <= ZONE_COUNT; K++)
            TOTAL = (TOTAL + ZONES[K].LEVEL) % 1000003
    }
}
)yts"),
                              QStringLiteral("TOTAL"), 100000));
    // ACC decides which case runs next and each case changes ACC, so the path is hard to predict.
    // Starting from 1, I = 1 picks case 2 and gives 8, I = 2 picks case 0 and gives 10, I = 3
    // picks case 3 and gives 13.
    all.push_back(loopProgram(QStringLiteral("switch"), QStringLiteral(R"yts(LONG ACC

DEFINE_START
ACC = 1
FOR (I = 1; I <= N; I++)
{
    SWITCH ((ACC + I) % 10)
    {
        CASE 0: ACC = ACC + I
        CASE 1: ACC = ACC * 3
        CASE 2: ACC = ACC + 7
        CASE 3: ACC = ACC + (I & 255)
        CASE 4: ACC = ACC / 2
        CASE 5: ACC = ACC + I * 2
        CASE 6: ACC = ACC | 1
        CASE 7: ACC = ACC + 100
        CASE 8: ACC = ACC << 1
        DEFAULT: ACC = ACC + 3
    }
    ACC = ACC % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 300000));
    // 59 is the code of ';', of which the text has four. The text is 49 bytes long, so one
    // iteration is 49 passes of the inner loop, each asking for the length in its condition and
    // reading a byte.
    all.push_back(loopProgram(QStringLiteral("bytes"), QStringLiteral(R"yts(LONG J
LONG SUM
CHAR BUF[64]

DEFINE_START
SUM = 0
BUF = 'POWER=ON;INPUT=HDMI2;VOLUME=45;MUTE=OFF;LAMP=1234'
FOR (I = 1; I <= N; I++)
{
    FOR (J = 1; J <= LENGTH_STRING(BUF); J++)
    {
        IF (BUF[J] = 59)
            SUM = (SUM + I) % 65521
        ELSE
            SUM = (SUM * 3 + BUF[J]) % 65521
    }
}
)yts"),
                              QStringLiteral("SUM"), 10000));
    all.push_back(loopProgram(QStringLiteral("branches"), QStringLiteral(R"yts(LONG X
LONG ACC
INTEGER FLAGS

DEFINE_START
ACC = 0
FLAGS = 0
I = 0
WHILE (I < N)
{
    I++
    X = I % 97
    IF (X < 10)
        ACC = ACC + 1
    ELSE IF (X < 30)
        ACC = ACC + (X & 7)
    ELSE IF (X < 60 && (I & 1))
        ACC = ACC + 3
    ELSE IF (!(X % 5))
        FLAGS = FLAGS ^ X
    ELSE
        FLAGS = (FLAGS + X) & 255
    ACC = (ACC + FLAGS) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 300000));
    // One element changes before each call, so the sum has to be worked out afresh each time.
    // LEVELS is filled again at the start because the previous run left other values in it.
    all.push_back(loopProgram(QStringLiteral("arrayarg"), QStringLiteral(R"yts(LONG K
LONG TOTAL
INTEGER LEVELS[16]

DEFINE_FUNCTION LONG SUMLEVELS(INTEGER VALS[], INTEGER COUNT)
{
    STACK_VAR INTEGER J
    STACK_VAR LONG S
    S = 0
    FOR (J = 1; J <= COUNT; J++)
        S = S + VALS[J]
    RETURN S
}

DEFINE_START
FOR (K = 1; K <= 16; K++)
    LEVELS[K] = K
SET_LENGTH_ARRAY(LEVELS, 16)
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    LEVELS[I % 16 + 1] = I % 256
    TOTAL = (TOTAL + SUMLEVELS(LEVELS, 16)) % 1000003
}
)yts"),
                              QStringLiteral("TOTAL"), 20000));
    // With I = 5 the text is 'INPUT=5': not POWER, but '=5' is found, so HITS grows by 2 and by
    // the length 7. The search also matches 50 to 59.
    all.push_back(loopProgram(QStringLiteral("commands"), QStringLiteral(R"yts(LONG HITS
CHAR CMD[32]
CHAR NAMES[4][16]

DEFINE_START
NAMES[1] = 'POWER'
NAMES[2] = 'INPUT'
NAMES[3] = 'VOLUME'
NAMES[4] = 'MUTE'
HITS = 0
FOR (I = 1; I <= N; I++)
{
    CMD = "NAMES[I % 4 + 1], '=', ITOA(I % 100)"
    IF (LEFT_STRING(CMD, 5) = 'POWER')
        HITS = HITS + 1
    IF (FIND_STRING(CMD, '=5', 1))
        HITS = HITS + 2
    HITS = (HITS + LENGTH_STRING(CMD)) % 1000003
}
)yts"),
                              QStringLiteral("HITS"), 20000));
    // A table of rooms searched by name: text members compared in a WHILE loop inside a
    // function, keys built with ITOA, and a SELECT ... ACTIVE on what was found.
    all.push_back(loopProgram(QStringLiteral("lookup"), QStringLiteral(R"yts(DEFINE_CONSTANT
ROOM_COUNT = 24

DEFINE_TYPE
STRUCTURE ROOM
{
    CHAR NAME[16]
    INTEGER SOURCE
    LONG USES
}

)yts"),
                              QStringLiteral(R"yts(LONG K
LONG TOTAL
CHAR KEY[16]
ROOM ROOMS[ROOM_COUNT]

DEFINE_FUNCTION INTEGER FIND_ROOM(CHAR NAME[])
{
    INTEGER J
    J = 1
    WHILE (J <= ROOM_COUNT)
    {
        IF (ROOMS[J].NAME == NAME)
            RETURN J
        J++
    }
    RETURN 0
}

DEFINE_START
FOR (K = 1; K <= ROOM_COUNT; K++)
{
    ROOMS[K].NAME = "'ROOM', ITOA(K)"
    ROOMS[K].SOURCE = 0
    ROOMS[K].USES = 0
}
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    KEY = "'ROOM', ITOA(I % (ROOM_COUNT + 1))"
    K = FIND_ROOM(KEY)
    SELECT
    {
        ACTIVE (K == 0):
            TOTAL = TOTAL + 7
        ACTIVE (K <= 8):
        {
            ROOMS[K].USES = ROOMS[K].USES + 1
            TOTAL = TOTAL + ROOMS[K].USES
        }
        ACTIVE (1):
            TOTAL = TOTAL + K * 2
    }
    TOTAL = TOTAL % 1000003
}
)yts"),
                              QStringLiteral("TOTAL"), 20000));
    // Insertion sort of 24 numbers made by a generator, with a BREAK leaving the inner WHILE.
    all.push_back(loopProgram(QStringLiteral("sort"), QStringLiteral(R"yts(LONG J
LONG K
LONG KEY
LONG SEED
LONG ACC
LONG A[24]

)yts") + generatedNumbers(QStringLiteral("A"), 24) + QStringLiteral(R"yts(    FOR (K = 2; K <= 24; K++)
    {
        KEY = A[K]
        J = K - 1
        WHILE (J >= 1)
        {
            IF (A[J] <= KEY)
                BREAK
            A[J + 1] = A[J]
            J--
        }
        A[J + 1] = KEY
    }
    ACC = (ACC + A[1] + A[12] * 3 + A[24] * 7) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 2000));
    // Trial division with CONTINUE skipping even numbers and BREAK at the first divisor.
    all.push_back(loopProgram(QStringLiteral("primes"), QStringLiteral(R"yts(LONG P
LONG D
LONG SUM
INTEGER PRIME

DEFINE_START
SUM = 0
FOR (I = 1; I <= N; I++)
{
    P = I % 500 + 2
    IF (P % 2 == 0 && P > 2)
        CONTINUE
    PRIME = 1
    D = 3
    WHILE (D * D <= P)
    {
        IF (P % D == 0)
        {
            PRIME = 0
            BREAK
        }
        D = D + 2
    }
    IF (PRIME)
        SUM = (SUM + P) % 1000003
}
)yts"),
                              QStringLiteral("SUM"), 100000));
    // A line of a dozen fields appended one at a time, then its end cut, raised and searched.
    all.push_back(loopProgram(QStringLiteral("strbuild"), QStringLiteral(R"yts(LONG K
LONG TOTAL
CHAR LINE[200]
CHAR PART[16]

DEFINE_START
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    LINE = ''
    FOR (K = 1; K <= 12; K++)
    {
        LINE = "LINE, 'ch', ITOA((I + K) % 97), ','"
    }
    PART = RIGHT_STRING(LINE, 6)
    PART = UPPER_STRING(PART)
    TOTAL = (TOTAL + LENGTH_STRING(LINE) + PART[1] + FIND_STRING(LINE, 'ch5', 1)) % 1000003
}
)yts"),
                              QStringLiteral("TOTAL"), 5000));
    // A function returning text, its result compared with a literal and indexed.
    all.push_back(loopProgram(QStringLiteral("retstr"), QStringLiteral(R"yts(LONG TOTAL
CHAR KEY[24]

DEFINE_FUNCTION CHAR[24] KEY_OF(INTEGER ROOM, INTEGER INDEX)
{
    RETURN "'R', ITOA(ROOM), '-', ITOA(INDEX)"
}

DEFINE_START
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    KEY = KEY_OF(I % 12, I % 7)
    IF (KEY == 'R3-4')
        TOTAL = TOTAL + 100
    TOTAL = (TOTAL + LENGTH_STRING(KEY) + KEY[2]) % 1000003
}
)yts"),
                              QStringLiteral("TOTAL"), 20000));
    // A function of six parameters of four types.
    all.push_back(loopProgram(QStringLiteral("params"), QStringLiteral(R"yts(LONG ACC

DEFINE_FUNCTION LONG WEIGH(INTEGER A, LONG B, SINTEGER C, INTEGER D, LONG E, CHAR F)
{
    RETURN (A * 3 + B - C + D * E + F) % 65521
}

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    ACC = (ACC + WEIGH(I % 100, I, I % 50 - 25, 7, I % 1000, I % 64)) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 100000));
    // A mainline's shape (globalsProgram()).
    all.push_back(loopProgram(QStringLiteral("globals"), globalsProgram(), QStringLiteral("TOTAL"), 100000));
    // A CRC-16 over a 32-byte buffer: shifts, XOR and AND in a nested loop.
    all.push_back(loopProgram(QStringLiteral("crc"), QStringLiteral(R"yts(LONG J
LONG B
LONG CRC
LONG TOTAL
CHAR BUF[32]

DEFINE_START
FOR (J = 1; J <= 32; J++)
    BUF[J] = J * 7 + 3
SET_LENGTH_STRING(BUF, 32)
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    BUF[I % 32 + 1] = I % 256
    CRC = 65535
    FOR (J = 1; J <= 32; J++)
    {
        CRC = CRC ^ BUF[J]
        FOR (B = 1; B <= 8; B++)
        {
            IF (CRC & 1)
                CRC = (CRC >> 1) ^ 40961
            ELSE
                CRC = CRC >> 1
        }
    }
    TOTAL = (TOTAL + CRC) % 1000003
}
)yts"),
                              QStringLiteral("TOTAL"), 500));
    // Smoothing with FLOAT variables: multiplication, division and a conversion back to a LONG.
    all.push_back(loopProgram(QStringLiteral("floats"), QStringLiteral(R"yts(LONG TOTAL
FLOAT AVG
FLOAT SAMPLE

DEFINE_START
AVG = 0
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    SAMPLE = (I % 200) / 4.0
    AVG = AVG * 0.875 + SAMPLE * 0.125
    IF (AVG > 20.5)
        TOTAL = (TOTAL + 3) % 1000003
    ELSE
        TOTAL = (TOTAL + 1) % 1000003
}
TOTAL = (TOTAL + AVG * 1000) % 1000003
)yts"),
                              QStringLiteral("TOTAL"), 200000));
    // Names put in order by comparing texts and swapping rows of a two-dimensional CHAR array.
    all.push_back(loopProgram(QStringLiteral("textsort"), QStringLiteral(R"yts(LONG J
LONG K
LONG TOTAL
CHAR NAMES[8][12]
CHAR SWAP[12]

DEFINE_START
TOTAL = 0
FOR (I = 1; I <= N; I++)
{
    FOR (K = 1; K <= 8; K++)
        NAMES[K] = "'ZONE', ITOA((I * 7 + K * 13) % 50)"
    FOR (K = 1; K <= 7; K++)
    {
        FOR (J = 1; J <= 8 - K; J++)
        {
            IF (NAMES[J] > NAMES[J + 1])
            {
                SWAP = NAMES[J]
                NAMES[J] = NAMES[J + 1]
                NAMES[J + 1] = SWAP
            }
        }
    }
    TOTAL = (TOTAL + NAMES[1][5] + NAMES[8][5] * 3 + LENGTH_STRING(NAMES[4])) % 1000003
}
)yts"),
                              QStringLiteral("TOTAL"), 5000));
    // A function whose every call has its own array (STACK_VAR), filled and read back.
    all.push_back(loopProgram(QStringLiteral("localarr"), QStringLiteral(R"yts(LONG ACC

DEFINE_FUNCTION LONG FILL(LONG SEED)
{
    STACK_VAR LONG BUF[16]
    STACK_VAR INTEGER J
    STACK_VAR LONG S
    S = 0
    FOR (J = 1; J <= 16; J++)
        BUF[J] = (SEED + J * 3) % 1000
    FOR (J = 16; J >= 1; J--)
        S = S + BUF[J] * J
    RETURN S
}

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
    ACC = (ACC + FILL(I)) % 1000003
)yts"),
                              QStringLiteral("ACC"), 20000));
    // Counting into an array by a computed index: the element stepped and read back.
    all.push_back(loopProgram(QStringLiteral("histogram"), QStringLiteral(R"yts(LONG K
LONG ACC
LONG COUNTS[10]

DEFINE_START
ACC = 0
FOR (K = 1; K <= 10; K++)
    COUNTS[K] = 0
FOR (I = 1; I <= N; I++)
{
    K = (I * 7 + ACC) % 10 + 1
    COUNTS[K]++
    IF (COUNTS[K] > 1000)
        COUNTS[K] = 0
    ACC = (ACC + COUNTS[K] * K) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 200000));
    // The dispatcher of "switch" written with SELECT and ACTIVE conditions.
    all.push_back(loopProgram(QStringLiteral("select"), QStringLiteral(R"yts(LONG CMD
LONG ACC

DEFINE_START
ACC = 1
FOR (I = 1; I <= N; I++)
{
    CMD = (ACC + I) % 10
    SELECT
    {
        ACTIVE (CMD = 0): ACC = ACC + I
        ACTIVE (CMD = 1): ACC = ACC * 3
        ACTIVE (CMD = 2): ACC = ACC + 7
        ACTIVE (CMD = 3): ACC = ACC + (I & 255)
        ACTIVE (CMD = 4): ACC = ACC / 2
        ACTIVE (CMD = 5): ACC = ACC + I * 2
        ACTIVE (CMD = 6): ACC = ACC | 1
        ACTIVE (CMD = 7): ACC = ACC + 100
        ACTIVE (CMD = 8): ACC = ACC << 1
        ACTIVE (1): ACC = ACC + 3
    }
    ACC = ACC % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 300000));
    // Names copied out of a table and compared with literals and with each other.
    all.push_back(loopProgram(QStringLiteral("textcmp"), QStringLiteral(R"yts(LONG ACC
CHAR NAMES[8][12]
CHAR CUR[12]
CHAR LAST[12]

DEFINE_START
NAMES[1] = 'PROJECTOR'
NAMES[2] = 'SCREEN'
NAMES[3] = 'LIGHTS'
NAMES[4] = 'AUDIO'
NAMES[5] = 'CAMERA'
NAMES[6] = 'SCREEN'
NAMES[7] = 'BLINDS'
NAMES[8] = 'HVAC'
ACC = 0
LAST = ''
FOR (I = 1; I <= N; I++)
{
    CUR = NAMES[(I * 5 + ACC) % 8 + 1]
    IF (CUR = 'SCREEN')
        ACC = ACC + 3
    ELSE IF (CUR = LAST)
        ACC = ACC + 7
    ELSE IF (CUR > LAST)
        ACC = ACC + LENGTH_STRING(CUR)
    ELSE
        ACC = ACC + CUR[1]
    LAST = CUR
    ACC = ACC % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 50000));
    // Numbers turned into text and back.
    all.push_back(textRoundTrip(QStringLiteral("atoi"), QStringLiteral("ITOA"), QStringLiteral("ATOI"), 37, 100000));
    // A WHILE whose condition joins two comparisons with AND: the digits of a number up to a 7.
    all.push_back(loopProgram(QStringLiteral("digits"), QStringLiteral(R"yts(LONG J
LONG ACC

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    J = I
    WHILE (J > 0 AND J % 10 <> 7)
    {
        ACC = ACC + J % 10
        J = J / 10
    }
    ACC = ACC % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 50000));
    // Calls three deep, each passing on its parameters and what it computed.
    all.push_back(loopProgram(QStringLiteral("nested"), QStringLiteral(R"yts(LONG ACC

DEFINE_FUNCTION LONG F3(LONG A, LONG B, LONG C)
{
    RETURN (A * 3 + B * 5 + C) % 10007
}

DEFINE_FUNCTION LONG F2(LONG A, LONG B)
{
    RETURN F3(A, B, A + B) + F3(B, A, 1)
}

DEFINE_FUNCTION LONG F1(LONG A)
{
    RETURN F2(A, 7) % 1000
}

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
    ACC = (ACC + F1(I)) % 1000003
)yts"),
                              QStringLiteral("ACC"), 50000));
    // A text passed to a function that walks its bytes.
    all.push_back(loopProgram(QStringLiteral("strparam"), QStringLiteral(R"yts(LONG ACC
CHAR NAMES[8][24]

DEFINE_FUNCTION LONG WEIGH(CHAR T[])
{
    STACK_VAR INTEGER K
    STACK_VAR LONG S
    S = 0
    FOR (K = 1; K <= LENGTH_STRING(T); K++)
        S = S + T[K] * K
    RETURN S
}

DEFINE_START
NAMES[1] = 'PROJECTOR POWER'
NAMES[2] = 'SCREEN DOWN'
NAMES[3] = 'LIGHTS SCENE 4'
NAMES[4] = 'AUDIO MUTE'
NAMES[5] = 'CAMERA PRESET 12'
NAMES[6] = 'SCREEN UP'
NAMES[7] = 'BLINDS HALF'
NAMES[8] = 'HVAC 21.5'
ACC = 0
FOR (I = 1; I <= N; I++)
    ACC = (ACC + WEIGH(NAMES[I % 8 + 1])) % 1000003
)yts"),
                              QStringLiteral("ACC"), 20000));
    // A function building a label in a STACK_VAR text from a number and a text parameter.
    all.push_back(loopProgram(QStringLiteral("stacktext"), QStringLiteral(R"yts(LONG ACC
CHAR NAMES[4][16]

DEFINE_FUNCTION LONG LABEL(LONG ID, CHAR NAME[])
{
    STACK_VAR CHAR BUF[64]
    BUF = "'ID', ITOA(ID), ':', NAME, ';'"
    RETURN LENGTH_STRING(BUF) * 100 + BUF[3] + BUF[LENGTH_STRING(BUF) - 1]
}

DEFINE_START
NAMES[1] = 'LOBBY'
NAMES[2] = 'BOARDROOM'
NAMES[3] = 'TRAINING'
NAMES[4] = 'KITCHEN'
ACC = 0
FOR (I = 1; I <= N; I++)
    ACC = (ACC + LABEL(I % 1000, NAMES[I % 4 + 1])) % 1000003
)yts"),
                              QStringLiteral("ACC"), 50000));
    // Arithmetic kept in INTEGER, SINTEGER (32 bits) and CHAR variables, which wrap.
    all.push_back(loopProgram(QStringLiteral("intwrap"), QStringLiteral(R"yts(INTEGER X
SINTEGER Y
CHAR C
LONG ACC

DEFINE_START
X = 1
Y = 1
C = 1
ACC = 0
FOR (I = 1; I <= N; I++)
{
    X = X * 31 + I
    Y = Y * 7 - I % 1000
    C = C + X
    ACC = (ACC + X + (Y & $FFFF) + C) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 200000));
    // Matrix product of two 8 x 8 LONG arrays, three loops deep.
    all.push_back(loopProgram(QStringLiteral("matmul"), QStringLiteral(R"yts(LONG A[8][8]
LONG B[8][8]
LONG C[8][8]
LONG J
LONG K
LONG R
LONG S
LONG ACC

DEFINE_START
FOR (J = 1; J <= 8; J++)
{
    FOR (K = 1; K <= 8; K++)
    {
        A[J][K] = (J * K) % 7 + 1
        B[J][K] = (J + K) % 5
    }
}
ACC = 0
FOR (I = 1; I <= N; I++)
{
    FOR (J = 1; J <= 8; J++)
    {
        FOR (K = 1; K <= 8; K++)
        {
            S = 0
            FOR (R = 1; R <= 8; R++)
                S = S + A[J][R] * B[R][K]
            C[J][K] = (S + I) % 1000
        }
    }
    ACC = (ACC + C[I % 8 + 1][(I * 3) % 8 + 1]) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 300));
    // A buffer taken apart a byte at a time with GET_BUFFER_CHAR.
    all.push_back(loopProgram(QStringLiteral("getchar"), QStringLiteral(R"yts(CHAR SRC[64]
CHAR BUF[64]
LONG ACC

DEFINE_START
SRC = 'STATUS:POWER=ON;INPUT=HDMI1;VOLUME=42;MUTE=OFF'
ACC = 0
FOR (I = 1; I <= N; I++)
{
    BUF = SRC
    WHILE (LENGTH_STRING(BUF))
        ACC = (ACC + GET_BUFFER_CHAR(BUF) * (I % 100)) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 5000));
    // A DEFINE_CALL routine run by CALL, changing a global.
    all.push_back(loopProgram(QStringLiteral("routine"), QStringLiteral(R"yts(LONG ACC

DEFINE_CALL 'ADD' (LONG A, LONG B)
{
    ACC = (ACC + A * B + 1) % 1000003
}

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
    CALL 'ADD' (I, I % 7)
)yts"),
                              QStringLiteral("ACC"), 100000));
    // Structures inside structures, in an array.
    all.push_back(loopProgram(QStringLiteral("structnest"), QStringLiteral(R"yts(DEFINE_TYPE
STRUCTURE SOURCE
{
    INTEGER INPUT
    LONG GAIN
}

STRUCTURE ZONE
{
    SOURCE SRC
    INTEGER LEVEL
}

)yts"),
                              QStringLiteral(R"yts(LONG K
LONG ACC
ZONE ZONES[6]

DEFINE_START
FOR (K = 1; K <= 6; K++)
{
    ZONES[K].SRC.INPUT = 0
    ZONES[K].SRC.GAIN = 0
    ZONES[K].LEVEL = 0
}
ACC = 0
FOR (I = 1; I <= N; I++)
{
    K = I % 6 + 1
    ZONES[K].SRC.INPUT = (ZONES[K].SRC.INPUT + I) % 9
    ZONES[K].SRC.GAIN = (ZONES[K].SRC.GAIN + ZONES[K].SRC.INPUT * 3) % 10007
    ZONES[K].LEVEL = (ZONES[K].LEVEL + ZONES[K].SRC.GAIN) % 256
    ACC = (ACC + ZONES[K].LEVEL + ZONES[K].SRC.INPUT) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 100000));
    // Numbers to hexadecimal text and back.
    all.push_back(
        textRoundTrip(QStringLiteral("hexconv"), QStringLiteral("ITOHEX"), QStringLiteral("HEXTOI"), 7919, 1048576));
    // Every ';' of a reply found with FIND_STRING from a moving start.
    all.push_back(loopProgram(QStringLiteral("findall"), QStringLiteral(R"yts(CHAR T[200]
LONG POS
LONG P
LONG ACC

DEFINE_START
T = 'POWER=ON;INPUT=HDMI1;VOLUME=42;MUTE=OFF;LAMP=1200;TEMP=41;FAN=2;MODE=CINEMA;ASPECT=16:9;KEYSTONE=0;ERR=NONE;'
ACC = 0
FOR (I = 1; I <= N; I++)
{
    POS = I % 5 + 1
    WHILE (1)
    {
        P = FIND_STRING(T, ';', POS)
        IF (!P)
            BREAK
        ACC = ACC + P
        POS = P + 1
    }
    ACC = ACC % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 20000));
    // Built-ins of numbers in expressions.
    all.push_back(loopProgram(QStringLiteral("maxmin"), QStringLiteral(R"yts(LONG ACC

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
    ACC = (ACC + MAX_VALUE(I % 17, I % 13) * 3 + MIN_VALUE(I % 7, I % 5) + ABS_VALUE(5 - I % 11)) % 1000003
)yts"),
                              QStringLiteral("ACC"), 200000));
    // SWITCH on a text, its cases texts.
    all.push_back(loopProgram(QStringLiteral("switchtext"), QStringLiteral(R"yts(LONG ACC
CHAR WORDS[6][8]
CHAR W[8]

DEFINE_START
WORDS[1] = 'ON'
WORDS[2] = 'OFF'
WORDS[3] = 'UP'
WORDS[4] = 'DOWN'
WORDS[5] = 'MUTE'
WORDS[6] = 'STOP'
ACC = 0
FOR (I = 1; I <= N; I++)
{
    W = WORDS[(I * 7) % 6 + 1]
    SWITCH (W)
    {
        CASE 'ON': ACC = ACC + 1
        CASE 'OFF': ACC = ACC + 2
        CASE 'UP': ACC = ACC * 3
        CASE 'DOWN': ACC = ACC + 5
        CASE 'MUTE': ACC = ACC + LENGTH_STRING(W)
        DEFAULT: ACC = ACC + 11
    }
    ACC = ACC % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 100000));
    // Numbers formatted into text with FORMAT.
    all.push_back(loopProgram(QStringLiteral("format"), QStringLiteral(R"yts(LONG ACC
LONG V
CHAR S[32]

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    V = (I * 131 + ACC) % 100000
    S = FORMAT('VOL %05d', V)
    ACC = (ACC + LENGTH_STRING(S) * 7 + S[9] + S[5]) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 50000));
    // Counters kept in a function: a LOCAL_VAR between calls, members and elements stepped
    // with ++.
    all.push_back(loopProgram(QStringLiteral("counters"), QStringLiteral(R"yts(DEFINE_TYPE
STRUCTURE TALLY
{
    LONG HITS
    LONG MISSES
}

)yts"),
                              QStringLiteral(R"yts(LONG ACC
LONG K
TALLY TALLIES[4]
LONG BINS[10]

DEFINE_FUNCTION LONG COUNT(LONG V)
{
    LOCAL_VAR LONG CALLS
    CALLS++
    IF (V % 3 == 0)
        TALLIES[V % 4 + 1].HITS++
    ELSE
        TALLIES[V % 4 + 1].MISSES++
    BINS[V % 10 + 1]++
    RETURN CALLS % 100
}

DEFINE_START
FOR (K = 1; K <= 4; K++)
{
    TALLIES[K].HITS = 0
    TALLIES[K].MISSES = 0
}
FOR (K = 1; K <= 10; K++)
    BINS[K] = 0
ACC = 0
FOR (I = 1; I <= N; I++)
    ACC = (ACC + COUNT(I) + TALLIES[I % 4 + 1].HITS + BINS[I % 10 + 1]) % 1000003
)yts"),
                              QStringLiteral("ACC"), 100000));
    // A recursive quicksort of a global array.
    all.push_back(loopProgram(QStringLiteral("qsort"), QStringLiteral(R"yts(LONG V[64]
LONG K
LONG SEED
LONG ACC

DEFINE_FUNCTION QSORT(SLONG LO, SLONG HI)
{
    STACK_VAR SLONG P
    STACK_VAR SLONG L
    STACK_VAR SLONG R
    STACK_VAR SLONG T
    IF (LO < HI)
    {
        P = V[(LO + HI) / 2]
        L = LO
        R = HI
        WHILE (L <= R)
        {
            WHILE (V[L] < P)
                L++
            WHILE (V[R] > P)
                R--
            IF (L <= R)
            {
                T = V[L]
                V[L] = V[R]
                V[R] = T
                L++
                R--
            }
        }
        QSORT(LO, R)
        QSORT(L, HI)
    }
}

)yts") + generatedNumbers(QStringLiteral("V"), 64) + QStringLiteral(R"yts(    QSORT(1, 64)
    ACC = (ACC + V[1] + V[32] * 3 + V[64] * 7) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 2000));
    // The sieve of Eratosthenes over a CHAR array.
    all.push_back(loopProgram(QStringLiteral("sieve"), QStringLiteral(R"yts(CHAR FLAGS[1000]
LONG J
LONG K
LONG COUNT
LONG ACC

DEFINE_START
ACC = 0
FOR (I = 1; I <= N; I++)
{
    FOR (J = 1; J <= 1000; J++)
        FLAGS[J] = 1
    COUNT = 0
    FOR (J = 2; J <= 1000; J++)
    {
        IF (FLAGS[J])
        {
            COUNT++
            FOR (K = J * J; K <= 1000; K = K + J)
                FLAGS[K] = 0
        }
    }
    ACC = (ACC + COUNT + I) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 200));
    // A text turned around byte by byte into another.
    all.push_back(loopProgram(QStringLiteral("reverse"), QStringLiteral(R"yts(CHAR SRC[200]
CHAR DST[200]
LONG J
LONG L
LONG ACC

DEFINE_START
SRC = 'POWER=ON;INPUT=HDMI1;VOLUME=42;MUTE=OFF;LAMP=1200;TEMP=41;FAN=2;MODE=CINEMA;ASPECT=16:9;KEYSTONE=0;ERR=NONE;'
ACC = 0
FOR (I = 1; I <= N; I++)
{
    L = LENGTH_STRING(SRC)
    FOR (J = 1; J <= L; J++)
        DST[J] = SRC[L - J + 1]
    SET_LENGTH_STRING(DST, L)
    ACC = (ACC + DST[I % L + 1] + LENGTH_STRING(DST)) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 5000));
    // Whole arrays and structures assigned.
    all.push_back(loopProgram(QStringLiteral("copies"), QStringLiteral(R"yts(DEFINE_TYPE
STRUCTURE PRESET
{
    LONG LEVEL
    INTEGER INPUT
    CHAR NAME[16]
}

)yts"),
                              QStringLiteral(R"yts(LONG A[32]
LONG B[32]
PRESET PRESETS[4]
PRESET CUR
LONG K
LONG ACC

DEFINE_START
FOR (K = 1; K <= 32; K++)
    A[K] = K * 3
SET_LENGTH_ARRAY(A, 32)
FOR (K = 1; K <= 4; K++)
{
    PRESETS[K].LEVEL = K * 10
    PRESETS[K].INPUT = K
    PRESETS[K].NAME = 'PRESET'
}
ACC = 0
FOR (I = 1; I <= N; I++)
{
    A[I % 32 + 1] = I
    B = A
    CUR = PRESETS[I % 4 + 1]
    ACC = (ACC + B[(I * 7) % 32 + 1] + CUR.LEVEL + CUR.INPUT + LENGTH_STRING(CUR.NAME)) % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 50000));
    // Replies matched against patterns with COMPARE_STRING, lowered, split with
    // GET_BUFFER_STRING, and a number read with ATOF and written with FTOA.
    all.push_back(loopProgram(QStringLiteral("strfuncs"), QStringLiteral(R"yts(CHAR REPLIES[4][32]
CHAR R[32]
CHAR HEAD[8]
CHAR T[16]
LONG ACC

DEFINE_START
REPLIES[1] = 'VOL=12.5;IN=HDMI'
REPLIES[2] = 'MUT=1;IN=DVI'
REPLIES[3] = 'VOL=40.25;IN=SDI'
REPLIES[4] = 'PWR=ON;IN=HDMI'
ACC = 0
FOR (I = 1; I <= N; I++)
{
    R = REPLIES[I % 4 + 1]
    IF (COMPARE_STRING(LEFT_STRING(R, 4), 'VOL='))
    {
        HEAD = GET_BUFFER_STRING(R, 4)
        T = FTOA(ATOF(R) * 2)
        ACC = ACC + LENGTH_STRING(T) + T[1]
    }
    ELSE
    {
        R = LOWER_STRING(R)
        ACC = ACC + R[1] + LENGTH_STRING(R)
    }
    ACC = ACC % 1000003
}
)yts"),
                              QStringLiteral("ACC"), 50000));
    // benchInterpret measures and prints the programs in the order in which they were added.
    return all;
}

// The outcome of one round on one side. `checksum` is an integer so that the two sides can be
// compared exactly; `problem` says why when ok is false.
struct Timing
{
    bool ok = false;
    double nsPerIteration = 0;
    qint64 checksum = 0;
    QString problem;
};

// qobject_cast yields null for a null pointer and for a value of another class. Both become NaN,
// which runOurs reports as a missing checksum.
double numberOf(BasicType* value)
{
    auto* number = qobject_cast<Double*>(value);
    return number ? number->value() : qQNaN();
}

// One round on our side: writes the program with its iteration count, compiles it with ycc, loads
// the object into a fresh AST and times the start section InterpretRuns times. Compiling and
// loading lie outside the timed part. Nothing of the model is carried from one round to the next.
Timing runOurs(const QString& ycc, const QString& folder, const Workload& workload, int iterations)
{
    Timing timing;
    const QString name = QStringLiteral("%1.yts").arg(workload.name);
    if (!writeFile(QDir(folder).filePath(name), workload.source.arg(iterations).toUtf8())) {
        timing.problem = QStringLiteral("cannot write the program");
        return timing;
    }
    const ChildRun compiled = runYcc(ycc, folder, name);
    if (!compiled.ok) {
        timing.problem = QStringLiteral("ycc: ") + compiled.messages;
        return timing;
    }
    QFile object(QDir(folder).filePath(QStringLiteral("%1.yobj").arg(workload.name)));
    if (!object.open(QIODevice::ReadOnly)) {
        timing.problem = QStringLiteral("no program object");
        return timing;
    }

    // Declared before the AST because the handler connected below adds to it by reference; it
    // therefore outlives the AST also when that is destroyed.
    QStringList errors;
    auto ast = std::make_unique<AST>();
    // The new AST becomes the current instance before the built-ins are registered and the program
    // is loaded.
    AST::setInstance(ast.get());
    QObject::connect(ast.get(), &AST::error, [&errors](const QString& text) { errors << text; });
    ast->registerBuiltins();
    QDataStream in(&object);
    // A QDataStream has to be read with the version it was written with, so this must change
    // together with the writer of the program object.
    in.setVersion(QDataStream::Qt_5_4);
    {
        // As the runtime loads it: routine bodies are read back on their first run.
        const KeptParts::Keeping keeping(in);
        // `keeping` lives only as long as this block: it is in force during the load and gone
        // before the first run.
        ast->load(in);
    }

    // Starts at infinity so that the first run sets it. The best of the runs is kept, which also
    // drops the extra cost of the first one, where routine bodies are read back. The loop ends at
    // the first error, and the time is then not used.
    double best = qInf();
    for (int run = 0; run < InterpretRuns && errors.isEmpty(); ++run) {
        QElapsedTimer timer;
        timer.start();
        const ControlFlow::Stray stray = ControlFlow::runBody(ast->startList());
        // Taken before the result is looked at, so only the run itself is measured.
        const double ns = timer.nsecsElapsed();
        if (stray != ControlFlow::Stray::None)
            errors << QStringLiteral("the start section ended with a stray BREAK, CONTINUE or RETURN");
        best = std::min(best, ns);
    }
    // Read while the AST still exists; the lines after it destroy the AST and then clear the
    // instance, so that no pointer to a dead AST remains for the next round.
    const double checksum = numberOf(ast->findGlobal(workload.checksum));
    ast.reset();
    AST::setInstance(nullptr);

    // An error counts even if all runs were timed, as a program that raised one did not do the
    // work it should. Long messages are cut to 500 characters to keep the report readable.
    if (!errors.isEmpty()) {
        timing.problem = errors.join(QStringLiteral("; ")).left(500);
        return timing;
    }
    if (qIsNaN(checksum)) {
        timing.problem = QStringLiteral("no value in %1").arg(workload.checksum);
        return timing;
    }
    timing.ok = true;
    // For example, a best run of 20 ms over 200000 iterations gives 20000000 / 200000 = 100 ns per
    // iteration.
    timing.nsPerIteration = best / iterations;
    timing.checksum = qint64(checksum);
    return timing;
}

// One round on Lua's side. The script gets the iteration count and the number of runs and must
// print two fields, the nanoseconds per iteration and the checksum. The time is what the script
// prints, so starting the process is not measured here.
Timing runLua(const QString& lua, const Workload& workload, int iterations)
{
    Timing timing;
    const QString script =
        QDir(QStringLiteral(YV_BENCH_LUA_DIR)).filePath(QStringLiteral("%1.lua").arg(workload.name));
    QProcess process;
    process.start(lua, {script, QString::number(iterations), QString::number(InterpretRuns)});
    if (!process.waitForFinished(ProcessTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        timing.problem = QStringLiteral("time-out");
        return timing;
    }
    // simplified() turns line breaks and repeated blanks into single spaces, so the two fields may
    // stand on one line or on two. Empty output splits into one empty field and so fails the size
    // test below.
    const QStringList fields = QString::fromUtf8(process.readAllStandardOutput()).simplified().split(' ');
    bool nsOk = false, sumOk = false;
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && fields.size() == 2) {
        timing.nsPerIteration = fields[0].toDouble(&nsOk);
        timing.checksum = fields[1].toLongLong(&sumOk);
    }
    // Both flags are still false if the process failed or printed another number of fields. The
    // checksum must be printed as a whole number: toLongLong does not accept "12.0".
    timing.ok = nsOk && sumOk;
    if (!timing.ok)
        timing.problem = QString::fromUtf8(process.readAllStandardError()).simplified().left(500);
    return timing;
}

// The best and the median of one side's rounds, each round being the best of its runs.
struct Side
{
    // Holds only rounds that succeeded; of the failed ones just the first reason is kept.
    std::vector<Timing> timings;
    QString problem;

    void add(const Timing& timing)
    {
        if (timing.ok)
            timings.push_back(timing);
        else if (problem.isEmpty())
            problem = timing.problem;
    }
    // One failed round makes the whole side fail, even if the other rounds gave figures.
    bool ok() const { return problem.isEmpty() && !timings.empty(); }
    std::vector<double> figures() const
    {
        std::vector<double> values;
        for (const Timing& timing : timings)
            values.push_back(timing.nsPerIteration);
        return values;
    }
    // Needs at least one timing, as does middle(); benchInterpret asks ok() before calling either.
    double best() const
    {
        const std::vector<double> values = figures();
        return *std::min_element(values.begin(), values.end());
    }
    double middle() const { return median(figures()); }
    // Every round must give the same result; a checksum that changes between rounds is a fault.
    bool steady() const
    {
        // True for a side without timings, since nothing is compared and front() is not reached.
        // Such a side is caught by ok() instead.
        return std::all_of(timings.begin(), timings.end(), [this](const Timing& timing) {
            return timing.checksum == timings.front().checksum;
        });
    }
};

// `value` is printed only for a side that was measured and succeeded, so callers may pass 0 in the
// other cases.
QString figureText(const Side& side, bool measured, double value)
{
    if (!measured)
        return QStringLiteral("missing");
    return side.ok() ? QString::number(value, 'f', 1) : QStringLiteral("failed");
}

// Runs each program, or the one named in `only`, in alternating rounds and prints one table row
// for each. Returns 2 for an unknown name, 1 if a side failed or checksums changed or differed,
// and 0 otherwise. The ratios to Lua are shown but do not influence the result.
int benchInterpret(double scale, const QString& only)
{
    const QString ycc = yccPath();
    if (ycc.isEmpty()) {
        out() << "ycc not found next to yvbench nor in the build folder; build it first (ninja ycc)"
              << Qt::endl;
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        out() << "cannot create a temporary folder" << Qt::endl;
        return 1;
    }
    const QString lua = lua54({"lua5.4", "lua"});
    if (lua.isEmpty())
        out() << "Lua 5.4 is missing (apt-get install -y lua5.4): the Lua side is not measured" << Qt::endl;

    const std::vector<Workload> all = workloads();
    // An empty name means all programs. The name is checked before anything is measured, so a
    // typing error costs no time.
    if (!only.isEmpty() && std::none_of(all.begin(), all.end(), [&only](const Workload& workload) {
            return workload.name == only;
        })) {
        QStringList names;
        for (const Workload& workload : all)
            names << workload.name;
        out() << "no program named " << only << "; the programs are " << names.join(QStringLiteral(", "))
              << Qt::endl;
        return 2;
    }

    bool allOk = true;
    // A negative field width aligns to the left, a positive one to the right. The widths must be
    // the same as in the rows printed below, or the columns will not line up.
    out() << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                 .arg(QStringLiteral("program"), -10)
                 .arg(QStringLiteral("iterations"), 10)
                 .arg(QStringLiteral("ours ns/it"), 11)
                 .arg(QStringLiteral("(median)"), 10)
                 .arg(QStringLiteral("Lua ns/it"), 10)
                 .arg(QStringLiteral("(median)"), 10)
                 .arg(QStringLiteral("ratio"), 8)
                 .arg(QStringLiteral("(best)"), 8)
          << Qt::endl;
    for (const Workload& workload : all) {
        if (!only.isEmpty() && only != workload.name)
            continue;
        // A small scale could round down to no iterations at all, and the time is later divided by
        // this number: 100 * 0.001 gives 0 and is raised to 1. At the largest scale main() lets
        // through, 300000 becomes 300000000, which still fits an int.
        const int iterations = std::max(1, int(workload.iterations * scale));
        // Rounds of ours then Lua's: a neighbour busy through one round on a shared machine
        // moves the best of neither side and the median of both alike.
        Side ours;
        Side theirs;
        for (int round = 0; round < InterpretRounds; ++round) {
            ours.add(runOurs(ycc, dir.path(), workload, iterations));
            if (!lua.isEmpty())
                theirs.add(runLua(lua, workload, iterations));
        }
        const bool measured = !lua.isEmpty();
        QString ratio = QStringLiteral("-");
        QString bestRatio = QStringLiteral("-");
        // The ratios stay "-" unless both sides succeeded with times above zero, so there is no
        // division by zero.
        if (ours.ok() && theirs.ok() && theirs.best() > 0 && theirs.middle() > 0) {
            ratio = QString::number(ours.middle() / theirs.middle(), 'f', 1) + QLatin1Char('x');
            bestRatio = QString::number(ours.best() / theirs.best(), 'f', 1) + QLatin1Char('x');
        }
        // best() and middle() are called only on a side that is ok, as they need at least one
        // timing. A side that failed or is missing gets a word in its columns instead of a number.
        out() << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                     .arg(workload.name, -10)
                     .arg(iterations, 10)
                     .arg(figureText(ours, true, ours.ok() ? ours.best() : 0), 11)
                     .arg(figureText(ours, true, ours.ok() ? ours.middle() : 0), 10)
                     .arg(figureText(theirs, measured, theirs.ok() ? theirs.best() : 0), 10)
                     .arg(figureText(theirs, measured, theirs.ok() ? theirs.middle() : 0), 10)
                     .arg(ratio, 8)
                     .arg(bestRatio, 8)
              << Qt::endl;
        if (!ours.ok())
            out() << "  ours: " << ours.problem << Qt::endl;
        if (measured && !theirs.ok())
            out() << "  Lua: " << theirs.problem << Qt::endl;
        // Without Lua our side alone decides. If `same` is true here, each side in use has timings
        // with one common checksum, which is why the comparison below may look at the first of
        // each.
        bool same = ours.ok() && ours.steady() && (!measured || (theirs.ok() && theirs.steady()));
        if (!ours.steady() || (measured && !theirs.steady()))
            out() << "  the checksum changed between rounds" << Qt::endl;
        // Different results mean the two programs do not do the same work.
        if (same && measured && ours.timings.front().checksum != theirs.timings.front().checksum) {
            out() << "  checksums differ: ours " << ours.timings.front().checksum << ", Lua "
                  << theirs.timings.front().checksum << Qt::endl;
            same = false;
        }
        // A failure is remembered while the remaining programs are still measured.
        allOk = allOk && same;
    }
    out() << QStringLiteral(
                 "ns/it: best of %1 runs; best and median of %2 rounds, ours and Lua's interleaved; "
                 "ratio = ours / Lua, of the medians (and of the bests); target: within 5x of Lua, none "
                 "over 10x")
                 .arg(InterpretRuns)
                 .arg(InterpretRounds)
          << Qt::endl;
    if (!codeAtFixedBoundary())
        out() << "warning: this yvbench's code is not at a 2 MiB boundary (built without "
                 "yv_steady_code_placement?): one run's ratios can differ by up to 45% from the next's"
              << Qt::endl;
    return allOk ? 0 : 1;
}

void usage()
{
    out() << "usage: yvbench compile [lines]    compile a generated program (default 100000 lines) with ycc "
             "and\n"
             "                                  its Lua twin with luac -p, then run it in yvcontrol (inside\n"
             "                                  tests/isolate, where yvbench starts itself again)\n"
             "       yvbench interpret [scale [program]]\n"
             "                                  run the CPU-bound programs (or the one named) here and in\n"
             "                                  Lua 5.4; scale multiplies the iteration counts (default 1)"
          << Qt::endl;
}

} // namespace

// yvcontrol binds the link's port and announces itself, so "compile", which starts it, runs
// inside tests/isolate: yvbench starts itself again there unless it is inside already.
// YV_BENCH_NO_ISOLATE=1 keeps it where it is (the runtime is then not started).
void isolateCompile(int argc, char* argv[])
{
    // The argument count is tested first, as argv[1] may only be read if it is there. Other modes,
    // a process already inside and one told to stay go on unchanged.
    if (argc < 2 || std::strcmp(argv[1], "compile") != 0 || insideIsolation() ||
        qEnvironmentVariableIsSet("YV_BENCH_NO_ISOLATE"))
        return;
    const QByteArray isolate = YV_BENCH_SOURCE_DIR "/tests/isolate";
    // Without an executable script yvbench simply goes on here; benchCompile then gives the
    // compiler's figures and says that the runtime is not started.
    if (access(isolate.constData(), X_OK) != 0)
        return;
    // Once only: inside, the same test must not send it round again.
    qputenv("YV_BENCH_NO_ISOLATE", "1");
    // The link in /proc names this executable by its full path, however it was called.
    // QCoreApplication could tell that too, but does not exist yet at this point.
    const QByteArray self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toLocal8Bit();
    // "yvbench compile 5000" becomes the script followed by yvbench's path, "compile" and "5000".
    // execv wants pointers to non-const characters but does not change them, hence the casts.
    // `isolate` and `self` own the bytes and must live until the call.
    std::vector<char*> arguments{const_cast<char*>(isolate.constData()), const_cast<char*>(self.constData())};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    // execv replaces the process without flushing stdio, so text still in the buffer would be
    // lost.
    std::fflush(stdout);
    // Does not return on success. On failure the reason is printed and main() carries on outside
    // the isolation, without the runtime part.
    execv(isolate.constData(), arguments.data());
    std::fprintf(stderr, "cannot run %s: %s\n", isolate.constData(), std::strerror(errno));
}

// The exit status is 0 or 1 from a benchmark and 2 for a wrong command line or an unknown program
// name.
int main(int argc, char* argv[])
{
    // Comes before everything else, since a successful call replaces this process and anything set
    // up earlier would have been wasted.
    isolateCompile(argc, argv);
    // The program model takes its values from the pools; they outlive the application.
    ObjectPools::create();
    Library::install();
    // Stays 2 wherever usage() is printed, so a calling script can tell a wrong command line from
    // a failed benchmark.
    int status = 2;
    {
        QCoreApplication application(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("yelvant"));
        QCoreApplication::setApplicationName(QStringLiteral("yvbench"));
        // Makes QStandardPaths return test locations, so yvbench does not read or write the user's
        // own settings and data through it.
        QStandardPaths::setTestModeEnabled(true);
        initResources();
        const QStringList arguments = QCoreApplication::arguments();
        // value() gives an empty string if the argument is missing, which matches no mode and ends
        // in usage().
        const QString mode = arguments.value(1);
        bool ok = true;
        if (mode == QLatin1String("compile")) {
            // toInt() clears `ok` for text that is not a whole number. Without the argument `ok`
            // keeps its initial true and the default applies.
            const int lines = arguments.size() > 2 ? arguments[2].toInt(&ok) : 100000;
            if (ok && lines > 0 && lines <= 10000000)
                status = benchCompile(lines);
            else
                usage();
        } else if (mode == QLatin1String("interpret")) {
            // The upper bound of 1000 on the scale also keeps the scaled iteration counts within
            // an int. The program name is optional; if it is missing, an empty string is passed,
            // which selects all programs.
            const double scale = arguments.size() > 2 ? arguments[2].toDouble(&ok) : 1.0;
            if (ok && scale > 0 && scale <= 1000)
                status = benchInterpret(scale, arguments.value(3));
            else
                usage();
        } else {
            usage();
        }
    }
    ObjectPools::destroy();
    return status;
}
