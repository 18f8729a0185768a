#pragma once

#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>

class QByteArray;

// The compiler's first phase. Writes next to every file it reads (the main source and each
// file it includes) a copy with ".E" appended: comments blanked, directive lines emptied,
// inactive conditional lines emptied and defines substituted, one output line per line read,
// so that line numbers in the .E files are those of the sources. Every .E file it creates is
// appended to the run's `temporaryFiles`; its messages go straight to standard output.
class Preprocesser : public QObject
{
    Q_OBJECT
public:
    explicit Preprocesser(QObject* parent = nullptr);
    ~Preprocesser() override;

    // True when this file (and everything it includes) was read to its end without error and
    // left no conditional block of its own open. Makes the file's folder the current folder.
    bool preprocess(const QString& path);
    // Errors counted over the whole run, in every file.
    int errorCount() const;
    // The main source and every file it included that could be opened, in the order first
    // opened, each once, by the path it was opened under.
    QStringList filesRead() const;

    // Opens a file with a C library mode ("r", "w"), the path given in Qt's form; a folder
    // is refused like a missing file. The caller closes the result.
    static FILE* openFile(const QString& path, const char* mode);
    // Opens a source or include file for reading: only a regular file of at most MaxSourceBytes.
    // A device, FIFO or folder fails at once, without waiting for a writer or reading forever.
    static FILE* openSource(const QString& path);
    static constexpr qint64 MaxSourceBytes = qint64(64) << 20;

private:
    struct Private;
    struct Block;

    bool processFile(FILE* in, FILE* out);
    bool processLine(QByteArray& line, FILE* out);
    void stripComments(QByteArray& line);

    bool handleDirective(const QByteArray& text, FILE* out);
    bool runDefine(const QString& argument);
    bool runIfDefined(const QString& argument, bool wanted);
    bool runElse(const QString& argument);
    bool runEndIf(const QString& argument);
    bool runWarn(const QString& argument);
    bool runDisableWarning(const QString& argument);
    bool runInclude(const QString& argument, FILE* out);
    bool isInactive() const;
    bool substitute(QString& text) const;
    bool hasOwnOpenBlock() const;

    bool inMainFile() const;
    int currentLine() const;
    QString currentFile() const;
    void print(const QString& text) const;
    void countError(const QString& text);
    void countErrorAtLine(const QString& mainForm, const QString& includeForm);

    std::unique_ptr<Private> d;
};
