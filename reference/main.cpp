/*
 * Starts the reference viewer: registers the compiled-in resources, chooses font and translations,
 * then shows the window and runs the event loop. Resources come first because the translators and
 * the window load from ":/" paths.
 */
#include "reference/widget.h"
#include "resources/reference/referenceresources.h"
#include "resources/resources.h"

#include <QApplication>
#include <QFontInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    // Qt reads the high-DPI attribute while the application object is built, so it has to be set
    // before that.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("langref"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setOrganizationName(QStringLiteral("yelvant"));
    QApplication::setOrganizationDomain(QStringLiteral("com.yelvant"));
    initResources();
    initReferenceResources();

    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Microsoft YaHei UI"));
    // QFontInfo gives the family really matched, so a missing font shows here as another name.
    if (QFontInfo(font).family() != QLatin1String("Microsoft YaHei UI"))
        font.setFamily(QStringLiteral("Microsoft YaHei"));
    QApplication::setFont(font);

    const QString locale = QLocale::system().name();
    // installTranslator takes no ownership: both translators must live until exec() returns.
    QTranslator translator;
    if (translator.load(QStringLiteral(":/") + locale))
        app.installTranslator(&translator);
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral(":/qt_") + locale))
        app.installTranslator(&qtTranslator);

    Widget window;
    window.show();
    return app.exec();
}
