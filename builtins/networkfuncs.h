#pragma once

// The network built-ins: opening and closing the program's own peers on device 0, the
// controller's addresses, wake-on-LAN and one-shot TCP and UDP sends. They check their
// arguments here and leave the network to the context's NetworkPeers.

#include "builtinsupport.h"

class IpClientOpenFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class IpBoundClientOpenFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class IpClientCloseFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class IpServerOpenFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class IpServerCloseFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class WebSocketServerOpenFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class WebSocketServerCloseFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class WebSocketClientOpenFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class WebSocketClientCloseFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class GetIPFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class GetMACFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class WakeupOnLanFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
    // The 102-byte packet: six 0xFF bytes, then the hardware address sixteen times. The
    // address is twelve hexadecimal digits; shorter is padded with '0', an unreadable pair is 0.
    static QByteArray packet(const QByteArray& hardwareAddress);
};

class TcpSendFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class UdpSendFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};
