#include "host/translationcache.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QThread>

#include <utility>

namespace {
// Forgets every answer when the application's catalogues change: installing or removing one
// sends the application a language change, which this filter sees.
class TranslationCache : public QObject
{
public:
    QString translate(const char* context, const char* text)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (app != m_app) {
            // A new application object: its catalogues are not those of the answers kept.
            m_texts.clear();
            if (m_app)
                m_app->removeEventFilter(this);
            m_app = app;
            app->installEventFilter(this);
        }
        const auto key = std::make_pair(context, text);
        auto found = m_texts.constFind(key);
        if (found == m_texts.constEnd())
            found = m_texts.insert(key, QCoreApplication::translate(context, text));
        return *found;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            m_texts.clear();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QCoreApplication> m_app;
    QHash<std::pair<const char*, const char*>, QString> m_texts;
};
} // namespace

QString cachedTranslation(const char* context, const char* text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return QCoreApplication::translate(context, text);
    static TranslationCache* cache = new TranslationCache;
    return cache->translate(context, text);
}
