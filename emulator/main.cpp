// mastersim: runs a runtime on this computer and draws its port indicators.

#include "emulator/mainwindow.h"
#include "emulator/singleapplicationhelper.h"
#include "resources/emulatorresources.h"
#include "resources/resources.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLocale>
#include <QTranslator>

namespace {

void useChineseFont()
{
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Microsoft YaHei UI"));
    if (QFontInfo(font).family() != font.family())
        font.setFamily(QStringLiteral("Microsoft YaHei"));
    QApplication::setFont(font);
}

// Installs the catalog ":/<prefix><locale>" when it loads; the translator lives with the app.
void installCatalog(const QString& prefix, const QString& locale)
{
    auto* translator = new QTranslator(qApp);
    if (translator->load(QStringLiteral(":/%1%2").arg(prefix, locale)))
        QApplication::installTranslator(translator);
    else
        delete translator;
}

void applyStyleSheet(QApplication& app)
{
    QFile sheet(QStringLiteral(":/style.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
    QApplication app(argc, argv);
    initResources();
    initEmulatorResources();

    const QString locale = QLocale::system().name();
    if (locale == QLatin1String("zh_CN"))
        useChineseFont();
    installCatalog(QString(), locale);
    installCatalog(QStringLiteral("qt_"), locale);
    applyStyleSheet(app);

    // Asked before the window exists: a second instance must never build the link's server,
    // whose set-up would take the name "emulator" from the running instance.
    auto* guard = new SingleApplicationHelper(&app);
    if (!guard->isFirstInstance())
        return 0;

    MainWindow window;
    guard->setWindow(&window);
    window.show();
    return app.exec();
}
