#pragma once

#include "model/device.h"

#include <QList>
#include <QVector>

class AST;
class ButtonExpression;
class ControllerServices;
class Expression;

// Channel states going out to panels and to the controller's own ports. The runtime keeps no
// table of channel states: a panel holds its own (and the saved panel states a copy), the
// relays live in the port manager. What travels with a report is the exclusive group of the
// channel, so that the receiver can treat the group's channels as one choice.

// The device routing of the running program; null without a program and while compiling,
// where no device operation may act.
ControllerServices* activeDeviceRouting();

// One channel's new state, reported with every exclusive group that holds it, or alone.
void setButtonStatus(int device, int channel, int status);
// Several channels at once; value i belongs to channel i, a missing value counts as 0.
void setButtonStatuses(int device, const QVector<double>& channels, const QList<qint64>& values);

// A channel of the controller's own ports switched inside its exclusive group: the first group
// of the program holding it decides. Switching it off touches that channel only; any other
// action switches it on and the rest of the group off. False when no group holds the channel.
bool switchInExclusiveGroup(ControllerServices* routing, const DeviceAddress& address, int channel,
                            int action);

// Assignment of channel states to a [device, channel] target.
void assignButtonStates(ButtonExpression* target, Expression* value);
