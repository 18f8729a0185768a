#pragma once

#include <QString>

#include <atomic>

// Unpacks an uploaded web package (a zip) into the web folder. The package is unpacked beside
// the folder first; only when every entry unpacked does it take the folder's place, so a bad
// package leaves the pages that were there. Entries whose name is absolute, holds a ".."
// part, or would land outside the folder, and symbolic links, refuse the whole package.
// `replace` drops the files of the old folder; otherwise the package's files are added to
// them, overwriting those of the same name. A package that unpacks to more than
// `maxUnpackedSize` bytes is refused as damaged; one that, with the copy of the old files it is
// added to, would leave the disk less than a reserve free is refused for want of room. Both
// before anything is written. An empty package is a package like any other. Any thread;
// packages are unpacked one at a time. False with a reason in `error` when the package was
// refused. Once `stop` is set the unpacking stops at its next entry (or block of one), leaving
// the old folder as it was, and returns false.
bool unpackWebPackage(const QString& package, const QString& webFolder, bool replace, qint64 maxUnpackedSize,
                      QString* error, const std::atomic<bool>* stop = nullptr);
