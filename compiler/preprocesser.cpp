#include "preprocesser.h"

#include "compilerdriver.h"
#include "model/texthelpers.h"
#include "preprocesser_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Reads a source as a text-mode stream would on the system the language comes from: a CR
// right before an LF is not part of the line, so CRLF sources number and cut their lines
// exactly like LF ones.
class SourceReader
{
public:
    enum class Result { Line, End, Failed };

    explicit SourceReader(FILE* file) : m_file(file) {}

    void skipByteOrderMark()
    {
        static const QByteArray mark("\xEF\xBB\xBF");
        QByteArray seen;
        while (seen.size() < mark.size()) {
            const int c = get();
            if (c < 0)
                break;
            seen.append(char(c));
            if (char(c) != mark.at(seen.size() - 1))
                break;
        }
        if (seen != mark)
            m_pending.prepend(seen);
    }

    // At most maxBytes bytes, the line end included. A failed read fails the line even when
    // part of it came in, as the C library's line reading does.
    Result readLine(QByteArray& line, int maxBytes)
    {
        // Emptied keeping its room, which the caller reserved: a line would allocate it anew.
        line.resize(0);
        while (line.size() < maxBytes) {
            // The bytes up to the next line end or CR are taken from the buffer in one piece.
            if (m_pending.isEmpty() && (m_pos < m_size || fill())) {
                const char* begin = m_buffer + m_pos;
                const size_t room = std::min(m_size - m_pos, size_t(maxBytes - line.size()));
                size_t plain = 0;
                while (plain < room && begin[plain] != '\n' && begin[plain] != '\r')
                    ++plain;
                line.append(begin, int(plain));
                m_pos += plain;
                if (plain == room)
                    continue;
            }
            const int c = get();
            if (c < 0)
                break;
            if (c == '\r' && peek() == '\n')
                continue;
            line.append(char(c));
            if (c == '\n')
                break;
        }
        if (m_failed)
            return Result::Failed;
        return line.isEmpty() ? Result::End : Result::Line;
    }

private:
    int get()
    {
        if (!m_pending.isEmpty()) {
            const auto c = static_cast<unsigned char>(m_pending.at(0));
            m_pending.remove(0, 1);
            return c;
        }
        if (m_pos == m_size && !fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }

    int peek()
    {
        const int c = get();
        if (c >= 0)
            m_pending.prepend(char(c));
        return c;
    }

    bool fill()
    {
        if (m_failed || m_ended)
            return false;
        m_pos = 0;
        m_size = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
        if (m_size > 0)
            return true;
        if (std::ferror(m_file))
            m_failed = true;
        else
            m_ended = true;
        return false;
    }

    FILE* m_file;
    char m_buffer[8192];
    size_t m_pos = 0;
    size_t m_size = 0;
    bool m_failed = false;
    bool m_ended = false;
    QByteArray m_pending;
};

bool isSpaceByte(char c)
{
    return QChar::fromLatin1(c).isSpace();
}

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

} // namespace

Preprocesser::Preprocesser(QObject* parent) : QObject(parent), d(new Private) {}

Preprocesser::~Preprocesser() = default;

int Preprocesser::errorCount() const
{
    return d->preprocessorErrors;
}

QStringList Preprocesser::filesRead() const
{
    return d->filesRead;
}

FILE* Preprocesser::openFile(const QString& path, const char* mode)
{
#ifdef Q_OS_WIN
    return _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                   reinterpret_cast<const wchar_t*>(QString::fromLatin1(mode).utf16()));
#else
    FILE* file = std::fopen(QFile::encodeName(path).constData(), mode);
    if (!file)
        return nullptr;
    // A folder opens for reading here and only fails at the first read; treat it as what it is.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
#endif
}

FILE* Preprocesser::openSource(const QString& path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > MaxSourceBytes)
        return nullptr;
    return openFile(path, "r");
#else
    // Not blocking, so that opening a FIFO does not wait for a writer before it can be refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxSourceBytes;
    const int flags = regular ? fcntl(fd, F_GETFL) : -1;
    FILE* file = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "r") : nullptr;
    if (!file)
        ::close(fd);
    return file;
#endif
}

bool Preprocesser::preprocess(const QString& path)
{
    FILE* in = openSource(path);
    if (!in) {
        countError(QCoreApplication::translate("QObject", "Failed to open file %1.")
                       .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    QDir::setCurrent(QFileInfo(path).absolutePath());
    if (!d->filesRead.contains(path))
        d->filesRead.append(path);
    if (d->mainFile.isEmpty())
        d->mainFile = path;
    d->fileStack.push(path);
    d->fileSerialStack.push(++d->filesStarted);
    d->commentDepthStack.push(0);
    d->lastCommentLine = 0;

    auto leaveFile = [this] {
        d->lastCommentLine = 0;
        d->commentDepthStack.pop();
        d->fileSerialStack.pop();
        d->fileStack.pop();
    };

    const QString outputPath = path + QLatin1String(".E");
    FILE* out = openFile(outputPath, "w");
    if (!out) {
        countError(QCoreApplication::translate("QObject", "Failed to create temporary file."));
        std::fclose(in);
        leaveFile();
        return false;
    }
    temporaryFiles.append(outputPath);

    bool result = processFile(in, out);
    if (d->commentDepthStack.top() != 0) {
        if (inMainFile())
            countError(tr("Unterminated comment at line %1.").arg(d->lastCommentLine));
        else
            countError(tr("Unterminated comment in file %1 at line %2.")
                           .arg(currentFile(), QString::number(d->lastCommentLine)));
        result = false;
    }
    leaveFile();
    std::fclose(out);
    std::fclose(in);
    return result;
}

bool Preprocesser::processFile(FILE* in, FILE* out)
{
    SourceReader reader(in);
    reader.skipByteOrderMark();
    d->lineStack.push(0);
    QByteArray line;
    line.reserve(256);
    for (;;) {
        const SourceReader::Result got = reader.readLine(line, Private::MaxLineBytes);
        if (got == SourceReader::Result::End)
            break;
        if (got == SourceReader::Result::Failed) {
            if (inMainFile())
                countError(tr("Failed to read line %1").arg(currentLine()));
            else
                countError(tr("Failed to read line %1 in file %2.")
                               .arg(QString::number(currentLine()), currentFile()));
            break;
        }
        if (!processLine(line, out))
            break;
        ++d->lineStack.top();
    }
    d->lineStack.pop();

    if (d->preprocessorErrors != 0)
        return false;
    // A block left open would make the rest of the program depend on where the file ends: an
    // error, said for the file that opened it.
    if (hasOwnOpenBlock()) {
        if (inMainFile())
            countError(tr("Unfinished preprocessor conditions"));
        else
            countError(tr("Unfinished preprocessor conditions in file %1.").arg(currentFile()));
        return false;
    }
    return true;
}

bool Preprocesser::processLine(QByteArray& line, FILE* out)
{
    // The line is handled as a C string: whatever follows a NUL byte is gone, its line end too.
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);

    stripComments(line);
    if (line.isEmpty()) {
        Private::write(out, "\n");
        return true;
    }
    int start = 0;
    while (start < line.size() && isSpaceByte(line.at(start)))
        ++start;
    if (start < line.size() && line.at(start) == '#')
        return handleDirective(line.mid(start), out);

    if (isInactive()) {
        Private::write(out, "\n");
        return true;
    }
    // Without defines a line goes out as it came in; only text that is not ASCII is taken
    // through its conversion, which the output of a malformed sequence depends on.
    if (d->defines.isEmpty() && isAscii(line)) {
        if (!line.endsWith('\n'))
            line.append('\n');
        Private::write(out, line);
        return true;
    }
    QString text = QString::fromUtf8(line);
    if (!substitute(text)) {
        countErrorAtLine(tr("Line too long after substitution at line %1."),
                         tr("Line too long after substitution at line %1 in file %2."));
        return false;
    }
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    Private::write(out, bytes);
    return true;
}

// Blanks comments in place, keeping every line end outside them. "/*" and "(*" open, "*/" and
// "*)" close, in any pairing, and comments nest. A quote only toggles the string state outside
// comments, and only the line comment respects it: an opener inside a string still opens.
void Preprocesser::stripComments(QByteArray& line)
{
    // Kept apart while the line is walked: written through, it would be read again after
    // every byte blanked.
    int depth = d->commentDepthStack.top();
    int openedHere = 0;
    bool inString = false;
    char* s = line.data();
    const int size = line.size();
    for (int i = 0; i < size; ++i) {
        // Outside comments only a quote or a comment opener changes anything.
        // The line holds no NUL (cut there before) and ends with one, as every byte array does.
        if (depth == 0) {
            i += int(std::strcspn(s + i, "'/("));
            if (i >= size)
                break;
        }
        const char c = s[i];
        const char n = i + 1 < size ? s[i + 1] : '\0';
        if (depth == 0) {
            if (c == '\'') {
                inString = !inString;
            } else if ((c == '/' || c == '(') && n == '*') {
                // The "*" is looked at again on the next step, so "(*)" opens and closes at once.
                ++depth;
                ++openedHere;
                s[i] = ' ';
                continue;
            } else if ((c == '/' || c == '(') && n == '/' && !inString) {
                line.truncate(i);
                break;
            }
        }
        if (depth > 0) {
            s[i] = ' ';
            if (c == '*' && (n == '/' || n == ')')) {
                s[i + 1] = ' ';
                --depth;
                if (openedHere > 0)
                    --openedHere;
            } else if ((c == '/' || c == '(') && n == '*') {
                ++depth;
                ++openedHere;
            }
        }
    }
    d->commentDepthStack.top() = depth;
    if (openedHere > 0)
        d->lastCommentLine = currentLine();
}

bool Preprocesser::inMainFile() const
{
    return !d->fileStack.isEmpty() && d->fileStack.top() == d->mainFile;
}

int Preprocesser::currentLine() const
{
    return d->lineStack.isEmpty() ? 0 : d->lineStack.top() + 1;
}

QString Preprocesser::currentFile() const
{
    return d->fileStack.isEmpty() ? QString() : QDir::toNativeSeparators(d->fileStack.top());
}

// Every message is one line, so that the next one, or the shell's prompt, starts a line of its own.
void Preprocesser::print(const QString& text) const
{
    streamQString(std::cout, text);
    std::cout << std::endl;
}

void Preprocesser::countError(const QString& text)
{
    ++d->preprocessorErrors;
    print(text);
}

void Preprocesser::countErrorAtLine(const QString& mainForm, const QString& includeForm)
{
    if (inMainFile())
        countError(mainForm.arg(currentLine()));
    else
        countError(includeForm.arg(QString::number(currentLine()), currentFile()));
}
