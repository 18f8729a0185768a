#pragma once

// System and device built-ins: the controller's system number and build, device numbers,
// combining, simulated pushes, the last dispatched event, commands asking a device to open a
// URL, start a process or play a sound, a reboot, virtual counts, the pulse time, and the
// program's named-value store (kept by the context's StorageManager in "vars_storage.ini").

#include "builtinsupport.h"

// combine_devices(devices...): one combine group of every device named; one of them
// must be virtual.
class CombineDeviceFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// uncombine_devices(devices...): the single devices named taken out of their groups; one of
// them must be virtual.
class UncombineDeviceFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// do_push(items of a button reference): a push of every channel named on every device
// named, each number:1:0, dispatched before the next.
class DoPushFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// get_last(array): the 1-based index of the element matching the last dispatched event, 0 for
// none.
class GetLastFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// get_master_build(): the build, DOUBLE 1.
class GetMasterBuildFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// get_system_number(): this controller's system number.
class GetSystemNumberFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// device_id(device): the device's number as an INTEGER.
class DeviceIdFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// url_open(device, text): the command "url-<text>" to the device.
class OpenUrlFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// process_start(device, text): the command "process-<text>" to the device.
class ProcessStartFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// play_sound(device, text): the command "play-<text>" to the device.
class PlaySoundFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// reboot(0): this controller stops the program and reboots; any other target does nothing.
class RebootFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// set_virtual_channel_count(devices, count): the count recorded for every device they
// stand for.
class SetVirtualChannelCountFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// set_virtual_level_count(devices, count): the same for levels.
class SetVirtualLevelCountFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// SET_PULSE_TIME(tenths): the pulse time, in tenths of a second.
class SetPulseTimeFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// save_var(key, value): the value's stored form under the key.
class SaveParamFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// load_var(key, variable): the form stored under the key read into the variable; a key never
// saved leaves it as it is.
class LoadParamFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// delete_all_vars(): the whole store removed.
class DeleteAllParamFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};
