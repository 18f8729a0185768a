// Files the system keeps (variable stores, settings, uploads, the MAC) written whole and durably,
// and read without following a link or blocking on something that is not a file.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What reading a kept file found. Failed is not Absent: a file that is there but could not be
// read whole must never be taken for an empty one and written over.
enum class KeptRead { Absent, Whole, Failed, NotRegular };

struct KeptFile
{
    KeptRead outcome = KeptRead::Absent;
    QByteArray bytes;
    QString error;
};

class QFile;

// The largest file readKeptFile() can hold: what one byte array holds. Writers that make a kept
// file in one byte array never pass it.
constexpr qint64 LargestWholeFile = 0x7fffffff - 64;

// Opens a regular file to be read as a stream, as readKeptFile() does: never following a link
// nor waiting on a FIFO or device. Whole when `file` is open on it, its size in *size; the
// reason of Failed and NotRegular goes to *error.
KeptRead openKeptFile(const QString& path, QFile* file, qint64* size, QString* error);

// Reads the whole of a regular file. A symlink, FIFO, device or folder at the path is
// NotRegular (opened without following links and without blocking); larger than maxBytes is
// Failed.
KeptFile readKeptFile(const QString& path, qint64 maxBytes = 256 * 1024 * 1024);

// A file written under a temporary name beside its target (".NAME.yelvant-new-XXXXXX", created
// exclusively, never through a link), synced, closed, renamed over the target and the folder
// synced. Any step that fails fails the whole: the old file stays (one whose folder failed its
// sync is put back), the temporary one is removed, and errorString() names the step. A link at the target is
// replaced, its target is never written.
class DurableFile
{
public:
    explicit DurableFile(const QString& path);
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    bool open();
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    bool commit();
    void cancel();

    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    bool fail(const char* step, int error);

    QString m_path;
    QString m_temporary;
    QString m_error;
    qint64 m_size = 0;
    int m_fd = -1;
};

bool writeFileDurably(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// fsync(2) of the folder that holds path, so a rename into it survives a power cut.
bool syncFolderOf(const QString& path, QString* error = nullptr);

// The name of a temporary file of ours beside path: ".NAME.yelvant-KIND-TAG", TAG six letters or
// digits. Only names of this shape are ever removed as leftovers.
QString markedTemporaryName(const QString& path, const char* kind, const QString& tag);

// Removes from the folder the temporary files of ours that a kill or a failed unlink left
// (".NAME.yelvant-KIND-XXXXXX", regular files only; an old file kept aside only while NAME is
// there), logging each; gives the names removed. Anything else stays: names an earlier version
// gave its temporaries, which people give their copies too, are left and said in one line.
QStringList removeLeftoverTemporaries(const QString& folder);
