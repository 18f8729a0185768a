#pragma once

// The audio-processor (BSS) built-ins: they build the byte frames such processors take on their
// control port (set, meter and preset frames, escaped for sending), escape and unescape frames,
// and turn a gain in dB into the processor's value. They only make their result: sending it is
// the program's SEND_STRING.

#include "builtinsupport.h"

#include <QByteArray>
#include <QtGlobal>

// The processor's value for a gain in dB: the scaled gain truncated toward zero, as the bits of
// the frame's value field (two's complement for a cut). Not a number, and an infinite gain, give
// 0; a gain scaled beyond 32 bits keeps its low 32 bits.
quint32 bssGainValue(double dB);

// The 16-byte set frame: start, command, six address bytes (pairs of hexadecimal digits of the
// 12-character address; a pair that is not one gives 0), parameter and value most significant
// byte first, XOR checksum of bytes 1..13, end.
QByteArray bssSetFrame(quint8 command, const QByteArray& address, quint16 parameter, quint32 value);

// Start and end byte replaced by 0x02 and 0x03, the special bytes between them sent as 0x1B and
// the byte plus 0x80. Fewer than 2 bytes give an empty result.
QByteArray bssEscape(const QByteArray& frame);

// Escape pairs undone over all bytes, start and end bytes kept; an unknown pair is dropped.
// Fewer than 2 bytes give an empty result.
QByteArray bssUnescape(const QByteArray& bytes);

// bss_gain_value: a gain in dB as the processor's 32-bit value, unsigned.
class BssGainFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_make_cmd: a set frame from command, address, parameter and value; not escaped.
class MakeBssCmdFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_escape_cmd: a frame escaped for sending.
class EscapeBssCmdFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_unescape_cmd: received bytes with their escape pairs undone.
class UnescapeBssCmdFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_gain_mono_vol: address, dB.
class BssGainMonoVolFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_gain_mono_mute: address, mute.
class BssGainMonoMuteFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_gain_ninput_vol: address, input, dB.
class BssGainNInputVolFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_gain_ninput_mute: address, input, mute.
class BssGainNInputMuteFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_meter_trigger_meter: address.
class BssMeterTriggerReadMeterFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_para_preset: preset number.
class BssParaPresetFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_venue_preset: preset number.
class BssVenuePresetFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_source_matrix: address, input, source.
class BssSourceMatrixFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_source_selector: address, source.
class BssSourceSelectorFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_matrix_mixer_joint: address, input, output, on.
class BssMatrixMixerJointFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// bss_matrix_router: the same frame as bss_matrix_mixer_joint, under a name of its own.
class BssMatrixRouterFunc : public BssMatrixMixerJointFunc
{
    Q_OBJECT
public:
    using BssMatrixMixerJointFunc::BssMatrixMixerJointFunc;
};
