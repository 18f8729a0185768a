#include "resources/resources.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <QtGlobal>

// Q_INIT_RESOURCE declares a function in the enclosing namespace, so this has to stay
// in the global namespace. The name matches `--name` given to rcc in CMakeLists.txt.
void initResources()
{
    Q_INIT_RESOURCE(yv_translations);
}

void installChineseCatalogs(QTranslator& own, QTranslator& qt)
{
    initResources();
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));
    const QString locale = QStringLiteral("zh_CN");
    if (own.load(QStringLiteral(":/%1").arg(locale)))
        QCoreApplication::installTranslator(&own);
    if (qt.load(QStringLiteral(":/qt_%1").arg(locale)))
        QCoreApplication::installTranslator(&qt);
}
