#pragma once

#include "model/device.h"

#include <QByteArray>
#include <QVariant>

// The reply waits of the panel queries: each sends its query, lets the main thread's other
// events run in a local loop while it waits, sends it again every 100 ms and gives up with the
// empty answer after the last tick. Main thread only.
//
// Anything may happen while a wait runs, the program itself may be replaced: callers must not
// use what they held before the call (program values, the context) without checking that it
// still exists.
namespace PanelQuery {

// Waits nested deeper than this (a handler that queries while another query waits, and so on)
// are not started: the query gives its empty answer at once.
constexpr int MaxNesting = 16;

// A panel's button: true when the panel reports a status other than 0.
bool buttonStatus(int deviceId, int channelCode);
// A port of device 5001 (here or on another controller): true for a status other than 0.
bool portStatus(const DeviceAddress& address, int channel);

// The text of a button state; empty when the panel gives none.
QByteArray buttonText(int deviceId, qint64 channelCode, qint64 stateIndex);

// Property answers: with textProperty a QByteArray (empty when the panel's value is not text),
// otherwise a qlonglong (0 when the panel gives no value).
QVariant buttonProperty(int deviceId, qint64 channelCode, const QByteArray& propertyName, bool textProperty);
QVariant buttonStateProperty(int deviceId, qint64 channelCode, qint64 stateIndex,
                             const QByteArray& propertyName, bool textProperty);
QVariant pageProperty(int deviceId, const QByteArray& pageName, const QByteArray& propertyName,
                      bool textProperty);

// How many waits are running now (for the nesting bound).
int activeWaits();

} // namespace PanelQuery
