#pragma once

#include <QSplitter>

class QAction;
class QLineEdit;
class QModelIndex;
class QSortFilterProxyModel;
class QTextBrowser;
class QTreeView;

// The reference viewer's window: the topic tree with its search box on the left, the page of
// the chosen topic on the right. The window's size is kept in the settings store.
class Widget : public QSplitter
{
    Q_OBJECT

public:
    explicit Widget(QWidget* parent = nullptr);

    // Makes `name` the current page and shows ":/files/<name>.html"; a page that does not
    // exist leaves the browser as it is.
    void loadPage(const QString& name);
    QString currentPage() const { return d.page; }

    void onItemActivated(const QModelIndex& index);
    void onItemOpened(const QModelIndex& index);
    void onSearchTextChanged(const QString& text);
    void loadWindowSettings();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void expandCategories();

    struct Private
    {
        QTextBrowser* browser = nullptr;
        QString page = QStringLiteral("intro");
        QSortFilterProxyModel* filter = nullptr;
        QAction* clear = nullptr;
        QTreeView* tree = nullptr;
        QLineEdit* search = nullptr;
    };
    Private d;
};
