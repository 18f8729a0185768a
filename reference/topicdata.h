#pragma once

#include <QString>

class QStandardItemModel;

// Appends the categories and topics of the topic file at `path` (a JSON array of
// {"category", "funcs", "files"} objects) under the model's root item: a category item per
// object with a "category" member, a topic item per title of "funcs" with the page name of
// "files" at the same index as its Qt::UserRole data. A file that cannot be read or parsed
// leaves the model as it was (a parse error goes to the debug log).
void loadTopics(QStandardItemModel* model, const QString& path = QStringLiteral(":/tree.json"));
