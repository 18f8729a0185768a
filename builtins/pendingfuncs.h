/*
 * Gives a family of language functions one shared behaviour: silent in compile mode, an error
 * message at run time. The concrete classes add no code of their own; they inherit the constructor
 * and carry a meta-object, and a virtual call to execute lands in PendingBuiltin. That method asks
 * the AST for compile mode, fetches the message text and fills in the lower-cased name of the
 * function called. Giving one of them real work takes an execute of its own and leaves the others
 * as they are.
 */
#pragma once

// The built-ins whose work is not in this build yet. Each keeps its own class (its name is the
// translation context of its messages and what the registry is checked against), its name,
// aliases and initial result, and a call reports that it cannot run instead of pretending to
// succeed: a program that relies on one sees the error, and the current result stays as it was.

#include "builtinsupport.h"

// The message text is looked up twice: under the concrete class's context, and, if it comes back
// unchanged, through tr under the context PendingBuiltin. One catalog entry for this class
// therefore serves its subclasses, while an entry under a subclass's own name takes precedence.
class PendingBuiltin : public BuiltinFunction
{
    Q_OBJECT
public:
    // The subclasses take this constructor over through their using declarations, so a changed
    // signature here changes how each of them is created.
    explicit PendingBuiltin(QObject* parent = nullptr);

    // Reports "%1 is not available yet" (the language name in place of %1) in the context of
    // the concrete class, whatever the arguments; evaluates none of them.
    void execute(ExpressionList* arguments) override;
};

// Encoding and checksum built-ins

class ModbusCRC16Func : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// Q_OBJECT has to be repeated in each subclass: without it the meta-object would report the name
// PendingBuiltin, and the class would lose its own translation context.
class Base64ToArrayFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// The inherited constructor brings its default along, so an object can be made with or without a
// parent.
class ArrayToBase64Func : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// The arguments are not counted either: a call with none and a call with ten give the same
// message.
class ArrayToFloatFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FloatToArrayFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class ArrayToDoubleFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class DoubleToArrayFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// The message shows name() in lower case, not the class name: registered as MD5, the function
// would appear as md5.
class Md5Func : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class RawBeFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class RawLeFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// Date and time built-ins

class DateToDayFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class DateToMonthFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class DateToYearFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// The inherited execute sets no result, so what is read after a call is not a computed value.
class DayOfWeekFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class TimeToHourFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class TimeToMinuteFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class TimeToSecondFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// Audio-processor (BSS) frames built-ins

class BssGainFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class MakeBssCmdFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// Used in an initial value or an event head, the call passes in compile mode without a message;
// the error appears once the program runs it.
class EscapeBssCmdFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class UnescapeBssCmdFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssGainMonoVolFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssGainMonoMuteFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssGainNInputVolFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssGainNInputMuteFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssMeterTriggerReadMeterFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssParaPresetFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssVenuePresetFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssSourceMatrixFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssSourceSelectorFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssMatrixMixerJointFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class BssMatrixRouterFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// System and device built-ins

class CombineDeviceFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class SetVirtualChannelCountFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class SetVirtualLevelCountFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class DoPushFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class UncombineDeviceFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// Nothing is restarted: execute reports and returns.
class RebootFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class GetLastFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class GetMasterBuildFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class GetSystemNumberFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class DeviceIdFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// No process is started, and an argument that is itself a function call is not run, because the
// argument list is left unevaluated.
class ProcessStartFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class OpenUrlFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class SetPulseTimeFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class PlaySoundFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// Network built-ins

// File built-ins

class FileOpenFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FileCloseFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FileCopyFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FileDeleteFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FileRenameFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// A variable passed to the call keeps its content, since the inherited execute does not look at
// the argument list.
class FileReadFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FileReadLineFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FileSeekFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

// Nothing reaches the disk; the error message is the one sign that the data was not stored.
class FileWriteFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};

class FileWriteLineFunc : public PendingBuiltin
{
    Q_OBJECT
public:
    using PendingBuiltin::PendingBuiltin;
};
