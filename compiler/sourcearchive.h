#pragma once

#include <QFileInfoList>
#include <QString>
#include <QStringList>

class QIODevice;

// The source archive that travels with a program object: every control-language source of the
// source file's folder and every file the compile read, deflated into one zip beside the program
// object, optionally encrypted.
class SourceArchive
{
public:
    // The sources of a folder in archive order: regular files named *.yts or *.yti in any
    // letter case, no folders and no symbolic links, sorted in the locale's collation.
    static QFileInfoList sourceFiles(const QString& folder);

    // A file's entry name: its path relative to the folder, with '/' between folders. A step up
    // out of the folder is written "__parent__" and a path on another root goes under "__root__",
    // so that no entry unpacks outside the folder it is unpacked into.
    static QString entryName(const QString& folder, const QString& path);

    // Packs the sources of the folder of sourcePath, then each of filesRead not packed yet (an
    // include in a subfolder, the source itself when it is no *.yts) under its entry name, into
    // archivePath, replacing what stood there, and prints the step's messages. An empty password
    // writes the entries in the clear. Returns the exit status of the run: 0 when every file is
    // in the archive, or when there was none to pack.
    static int write(const QString& sourcePath, const QString& archivePath, const QString& password,
                     const QStringList& filesRead = QStringList());
};

// Copies what is left of source into target in pieces of at most 4096 bytes. False when a read
// gives nothing before the end or a write takes less than it was given.
bool copyDevice(QIODevice& source, QIODevice& target);
