#pragma once

#include "link/linkframe.h"

#include <QtGlobal>

// The command byte of every link frame the runtime sends or reads, named once for the
// runtime, its tools and test peers. "Panel" is any registered device: a touch panel, a PC
// tool or another controller.
namespace LinkCommand {
enum : quint8 {
    NetworkInfoAnswer = 17,
    NetworkInfoQuery = 18,
    Notice = 20,
    KeepAlive = 21,
    KeepAliveAnswer = 22,
    TextCommand = 24,
    RegistrationRequest = 25,
    QueryButtonStatus = 26,
    // A button's state sent to a panel.
    ButtonStatus = 27,
    ListButtonStatus = 28,
    Level = 29,
    DeviceCommand = 30,
    Registration = 31,
    // A panel's answer to QueryButtonStatus.
    ButtonStatusAnswer = 32,
    Acknowledgement = LinkFrame::AcknowledgementCommand,
    // File transfer, both ways: a PC tool's upload start and the runtime's download header.
    FileStart = 34,
    FileChunk = 35,
    FileRunEnd = 36,
    // The go-ahead, or the digest of the data since the last jump of offsets.
    FileDigest = 37,
    FileConfirmation = 38,
    FileAccepted = 39,
    FileRequest = 40,
    FileRefused = 41,
    ButtonPressed = 42,
    ButtonReleased = 43,
    LevelChanged = 44,
    TextAnswer = 46,
    QueryButtonText = 50,
    ButtonText = 51,
    SavedStates = 52,
    PortCommand = 53,
    QueryButtonProperty = 54,
    ButtonProperty = 55,
    QueryButtonStateProperty = 56,
    ButtonStateProperty = 57,
    SetButtonProperty = 58,
    SetButtonStateProperty = 59,
    QueryPageProperty = 60,
    PageProperty = 61,
    SetPageProperty = 62,
    ControllerMessage = 63,
    PortTestRequest = 64,
    SetContainerProperty = 65,
    ContainerCall = 66,
};
} // namespace LinkCommand

// The daemon's local server "check", on which the runtime proves it is alive: the daemon's
// ping and the runtime's pong, and the version query whose answer carries the version text.
namespace CheckCommand {
enum : quint8 {
    Ping = 0x15,
    Pong = 0x16,
    Version = 0x17,
};
} // namespace CheckCommand

// The daemon's version responder on UDP 6123: a PC tool's query and the answer with the version
// the runtime last reported.
namespace VersionCommand {
enum : quint8 {
    Answer = 17,
    Query = 19,
};
} // namespace VersionCommand
