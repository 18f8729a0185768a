#pragma once

#include <QCoreApplication>
#include <QDataStream>
#include <QStringList>

#include <cstdio>
#include <memory>

class AST;
class Preprocesser;
class QTranslator;

// Every .E file written in this run; the preprocessor records each one it creates.
extern QStringList temporaryFiles;

// Removes every listed file that exists.
void deleteTemporaryFiles();

// One run of ycc, after the pools and the application object exist: identity, locale and
// catalogs, the command line, then the phases in their fixed order. The phases that read the
// program (parse, link check, source archive) are virtual so the grammar, the link check and
// the archive slot in here, and so tests can stand in for them.
class CompilerDriver
{
    Q_DECLARE_TR_FUNCTIONS(CompilerDriver)
public:
    static constexpr const char* Version = "2.3.15.004";
    static constexpr const char* OrganizationDomain = "com.yelvant";
    // The stream version of the program object, and of every part written ahead of it.
    static constexpr QDataStream::Version ObjectStreamVersion = QDataStream::Qt_5_4;

    explicit CompilerDriver(QCoreApplication* application);
    virtual ~CompilerDriver();
    CompilerDriver(const CompilerDriver&) = delete;
    CompilerDriver& operator=(const CompilerDriver&) = delete;

    // Returns the exit status. Help, version and command-line errors end the process inside.
    int run(const QStringList& arguments);

    // By default the program model is freed as soon as its program object is written. A
    // process that ends right after the run can keep it and leave its memory to the system.
    void setFreeModelWhenWritten(bool free) { m_freeModelWhenWritten = free; }

    // The file name up to its first "."; the program object and the source archive take it.
    static QString baseName(const QString& sourcePath);
    static QString programObjectPath(const QString& sourcePath);
    static QString sourceArchivePath(const QString& sourcePath);

protected:
    // Reads the program from the scanner's input (the main .E file, already open). Returns
    // whether a program model was built. May end by ParseException after a semantic error.
    virtual bool parse();
    // True when every called function and call routine exists.
    virtual bool checkLinks();
    // Packs the source folder; returns the exit status of the run.
    virtual int archiveSources(const QString& password);

    AST* ast() const { return m_ast; }
    const QString& sourcePath() const { return m_sourcePath; }

private:
    void setIdentity();
    void loadTranslations();
    int compile(bool preprocessOnly, bool withSource, const QString& password);
    void reportEndOfInput();
    int writeProgramObject();
    void closeInput();

    QCoreApplication* m_application;
    std::unique_ptr<QTranslator> m_translator;
    std::unique_ptr<QTranslator> m_qtTranslator;
    Preprocesser* m_preprocesser = nullptr;
    AST* m_ast = nullptr;
    std::FILE* m_input = nullptr;
    bool m_freeModelWhenWritten = true;
    QString m_sourcePath;
};
