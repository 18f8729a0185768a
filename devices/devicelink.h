#pragma once

#include "devices/panelrequests.h"

#include <QByteArray>

// What device routing hands to the controller link: requests for the panels registered with a
// device id (PanelRequests), and the work for listened controllers. Routing only emits; the
// link, once it runs, connects these signals to its own fan-out. Before that they reach
// nobody, as nothing can be sent without a link.
class DeviceLink : public PanelRequests
{
    Q_OBJECT
public:
    explicit DeviceLink(QObject* parent = nullptr) : PanelRequests(parent) {}

signals:
    // Towards the listened controllers.
    void sendListenString(int deviceId, int port, int systemNum, const QByteArray& data);
    void sendListenCommand(int deviceId, int port, int systemNum, const QByteArray& data);
    void setupPort(int deviceId, int port, int systemNum, int channel, int status);
    void queryDeviceState(int deviceId, int port, int systemNum, int channel);
    void cancelToItem();
};
