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
// The address a peer's text names, read strictly: a dotted IPv4 address as parseDottedIPv4()
// takes it, or an IPv6 address; null for anything else. In corenet too.
QHostAddress hostAddressFromText(const QString& text);
// Four decimal numbers 0..255 joined by dots, without leading zeros, blanks or anything else:
// the only IPv4 form taken from peers, since the system's parsers read "010.0.0.5" as octal and
// take "1.2.3", "0x0A000005" and " 10.0.0.5" too. The address (first number in the top byte)
// goes to `address` when it is one.
bool parseDottedIPv4(const QString& text, quint32* address = nullptr);
// A peer's text as one line of the log shows it: its first 64 characters, "..." for the rest,
// with control characters written out (\r, \n, \t, \x00) and a backslash doubled, so that no
// byte of it hides or breaks the line.
QString shownPeerText(const QString& text);
// Six colon-separated pairs of hex digits, nothing else.
bool isMacAddress(const QString& text);
// Writes the text in the local 8-bit encoding, whole, without a line end.
void streamQString(std::ostream& out, const QString& text);
