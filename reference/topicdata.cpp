/*
 * Turns the JSON topic list into a two-level tree of standard items. The whole text is parsed
 * before the model is touched; after that the entries are taken in file order, and one that cannot
 * be used is skipped without stopping the rest.
 */
#include "reference/topicdata.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardItemModel>

void loadTopics(QStandardItemModel* model, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << error.errorString();
        return;
    }
    if (!document.isArray())
        return;

    for (const QJsonValue& element : document.array()) {
        const QJsonObject object = element.toObject();
        if (!element.isObject() || !object.contains(QLatin1String("category")))
            continue;
        auto* category = new QStandardItem(object.value(QLatin1String("category")).toString());
        category->setEditable(false);
        if (object.contains(QLatin1String("funcs"))) {
            const QJsonArray titles = object.value(QLatin1String("funcs")).toArray();
            const QJsonArray pages = object.value(QLatin1String("files")).toArray();
            // A page list shorter than the titles cannot be matched up: no topics at all.
            if (pages.size() >= titles.size()) {
                // Titles and pages are paired by index, and surplus pages are ignored: three
                // titles with five pages give three topics.
                for (int i = 0; i < titles.size(); ++i) {
                    auto* topic = new QStandardItem(titles.at(i).toString());
                    topic->setEditable(false);
                    topic->setData(pages.at(i).toString(), Qt::UserRole);
                    category->appendRow(topic);
                }
            }
        }
        // The model takes ownership of the category and the topics below it. A category that got
        // no topics is added too.
        model->invisibleRootItem()->appendRow(category);
    }
}
