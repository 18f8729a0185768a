#pragma once

#include "link/linkframeparser.h"

#include <functional>

// The emulator's reader of indicator reports: takes the bytes of the emulator link as they
// arrive and hands every LED frame to the handler. Frames with a wrong sum, another command or
// a payload too short for the LED number and state are dropped; so is a frame whose declared
// length exceeds EmulatorLink::PayloadBound.
class LedFrameReader
{
public:
    // num is the LED number byte read as a signed 8-bit number; open is the state byte != 0.
    using LedHandler = std::function<void(int num, bool open)>;

    explicit LedFrameReader(LedHandler handler);

    void feed(const char* data, int size);

    // 0 between frames.
    int state() const { return m_parser.state(); }

private:
    void handleFrame(const QByteArray& frame, int length);

    LedHandler m_handler;
    LinkFrameParser m_parser;
};
