#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

class QHostAddress;

// True when every byte lies in 32..126; an empty array counts as printable.
bool isPrintable(const QByteArray& bytes);
// The text of an address; an IPv4-mapped IPv6 address is shown in its IPv4 form. Defined in
// hostaddresstext.cpp, in the library corenet (Qt Network).
QString hostAddressText(const QHostAddress& address);
// Six colon-separated pairs of hex digits, nothing else.
bool isMacAddress(const QString& text);
// Writes the text in the local 8-bit encoding, whole, without a line end.
void streamQString(std::ostream& out, const QString& text);
