#include "compiler/compilerdriver.h"

#include "compiler/compilermessages.h"
#include "compiler/preprocesser.h"
#include "compiler/scanstate.h"
#include "interpreter/ast.h"
#include "model/texthelpers.h"
#include "resources/resources.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <iostream>

QStringList temporaryFiles;

void deleteTemporaryFiles()
{
    for (const QString& name : qAsConst(temporaryFiles)) {
        if (QFile::exists(name))
            QFile::remove(name);
    }
}

namespace {

// Exit statuses are 8 bits wide on the platforms we run on: a count of 256 errors must not
// read as success.
int statusForErrors(int count)
{
    return qBound(1, count, 255);
}

void printLine(const QString& text)
{
    streamQString(std::cout, text);
    std::cout << std::endl;
}

// Some driver messages have no line end of their own; they leave with the process.
void printText(const QString& text)
{
    streamQString(std::cout, text);
}

} // namespace

CompilerDriver::CompilerDriver(QCoreApplication* application) : m_application(application) {}

CompilerDriver::~CompilerDriver()
{
    closeInput();
}

void CompilerDriver::closeInput()
{
    // Not yyin: the scanner points that at the include file it is reading when the parse ends
    // inside one, and closes include files itself.
    if (m_input) {
        std::fclose(m_input);
        m_input = nullptr;
        yyin = nullptr;
    }
}

QString CompilerDriver::baseName(const QString& sourcePath)
{
    return QFileInfo(sourcePath).baseName();
}

QString CompilerDriver::programObjectPath(const QString& sourcePath)
{
    const QFileInfo info(sourcePath);
    return QDir::toNativeSeparators(info.absoluteDir().absoluteFilePath(info.baseName() + ".yobj"));
}

QString CompilerDriver::sourceArchivePath(const QString& sourcePath)
{
    const QFileInfo info(sourcePath);
    return QDir::toNativeSeparators(info.absoluteDir().absoluteFilePath(info.baseName() + ".src"));
}

void CompilerDriver::setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("ycc"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Version));
    QCoreApplication::setOrganizationName(QStringLiteral("yelvant"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(OrganizationDomain));
}

void CompilerDriver::loadTranslations()
{
    initResources();
    // The compiler speaks Chinese whatever the machine's own locale is.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));
    const QString locale = QStringLiteral("zh_CN");
    m_translator = std::make_unique<QTranslator>();
    if (m_translator->load(QStringLiteral(":/%1").arg(locale)))
        m_application->installTranslator(m_translator.get());
    m_qtTranslator = std::make_unique<QTranslator>();
    if (m_qtTranslator->load(QStringLiteral(":/qt_%1").arg(locale)))
        m_application->installTranslator(m_qtTranslator.get());
}

int CompilerDriver::run(const QStringList& arguments)
{
    setIdentity();
    loadTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QObject::tr("Programming language compiler for master device of central controller."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("filename"), QObject::tr("Source file full path."));
    const QCommandLineOption preprocessOnly(QStringLiteral("E"), QObject::tr("only preprocess file"));
    const QCommandLineOption withSource(QStringList{QStringLiteral("s"), QStringLiteral("with-source")},
                                        QObject::tr("Build with source code"));
    const QCommandLineOption password(QStringList{QStringLiteral("p"), QStringLiteral("password")},
                                      QObject::tr("Build source with password"), QObject::tr("password"));
    parser.addOption(preprocessOnly);
    parser.addOption(withSource);
    parser.addOption(password);
    parser.process(arguments);

    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        printLine(QObject::tr("No file to compile."));
        return -1;
    }
    m_sourcePath = QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(files.first())));
    if (!QFileInfo::exists(m_sourcePath)) {
        printText(QObject::tr("File %1 not exist").arg(m_sourcePath));
        return -1;
    }
    return compile(parser.isSet(preprocessOnly), parser.isSet(withSource),
                   parser.isSet(password) ? parser.value(password) : QString());
}

int CompilerDriver::compile(bool preprocessOnly, bool withSource, const QString& password)
{
    m_preprocesser = new Preprocesser(m_application);
    m_preprocesser->preprocess(m_sourcePath);
    errorCount = m_preprocesser->errorCount();
    if (errorCount != 0) {
        deleteTemporaryFiles();
        return statusForErrors(errorCount);
    }
    if (preprocessOnly)
        return 0;

    m_ast = new AST(m_application);
    AST::setInstance(m_ast);
    m_ast->registerBuiltins();
    m_ast->setProperty("compile", true);
    // Direct, so that the exception of a semantic error leaves through the emitting action.
    QObject::connect(m_ast, &AST::error, m_ast, &raiseParseError, Qt::DirectConnection);
    QObject::connect(m_ast, &AST::warning, m_ast, &reportWarning, Qt::DirectConnection);

    const QString mainEFile = m_sourcePath + QStringLiteral(".E");
    m_input = Preprocesser::openFile(mainEFile, "r");
    if (!m_input) {
        printText(QObject::tr("Failed to open file %1.").arg(m_sourcePath));
        return 1;
    }
    temporaryFiles << mainEFile;
    yyin = m_input;
    yylineno = 1;
    bool built = false;
    try {
        built = parse();
    } catch (const ParseException&) {
        closeInput();
        deleteTemporaryFiles();
        return statusForErrors(errorCount);
    }
    closeInput();
    reportEndOfInput();
    if (errorCount != 0)
        return statusForErrors(errorCount);

    if (!built) {
        printLine(tr("The grammar of the language is not available yet: no program object was written."));
        deleteTemporaryFiles();
        return 1;
    }
    try {
        if (!checkLinks())
            return 1;
        if (const int status = writeProgramObject())
            return status;
    } catch (const ParseException&) {
        // An error that the model reports this late has been printed and counted like any
        // other; letting it escape would abort the process.
        return statusForErrors(errorCount);
    }
    if (withSource)
        return archiveSources(password);
    return 0;
}

void CompilerDriver::reportEndOfInput()
{
    // The error printer counts these once more when it prints them.
    if (commentNesting != 0) {
        ++errorCount;
        try {
            emit m_ast->error(QObject::tr("unterminated comment"));
        } catch (const ParseException&) {
        }
    }
    if (inDoubleQuote) {
        ++errorCount;
        try {
            emit m_ast->error(QObject::tr("Unterminated string"));
        } catch (const ParseException&) {
        }
    }
}

int CompilerDriver::writeProgramObject()
{
    const QString path = programObjectPath(m_sourcePath);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        printLine(QObject::tr("Failed to open %1.").arg(path));
        return 1;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_4);
    try {
        m_ast->save(out);
    } catch (const ParseException&) {
        file.close();
        file.remove();
        throw;
    }
    // A program object cut short by a full disk would be refused by the runtime long after the
    // compiler said all was well; say it here and leave nothing half-written behind.
    const bool written = out.status() == QDataStream::Ok && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        printLine(tr("Failed to write %1.").arg(path));
        return 1;
    }
    delete m_ast;
    m_ast = nullptr;
    deleteTemporaryFiles();
    return 0;
}

bool CompilerDriver::parse()
{
    // Until the grammar reads the tokens, every token is taken and dropped, so that the
    // scanner's own checks (include markers, comments, double quotes) run over the whole
    // program and its errors carry their line numbers.
    for (;;) {
        const int token = yylex();
        if (token == 0)
            return false;
        releaseTokenValue(token);
        if (token == ScannerFailureToken) {
            // The parser would refuse this token, as no rule accepts it, and stop there.
            reportError("syntax error");
            return false;
        }
    }
}

bool CompilerDriver::checkLinks()
{
    // The link check needs the call records that the grammar keeps; without a grammar there
    // are none to resolve.
    return true;
}

int CompilerDriver::archiveSources(const QString& password)
{
    Q_UNUSED(password)
    printLine(tr("The source archive is not available yet: no source archive was written."));
    return 0;
}
