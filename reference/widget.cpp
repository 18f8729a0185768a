/*
 * Builds the viewer's window and connects its parts. The tree shows the topics through a filter
 * proxy; the handlers map a chosen index back to the topic model, read the page name from its user
 * data and pass it to loadPage, which fills the browser. Typing in the search box changes the
 * filter and opens the tree again. The window's size is written on closing and read back by the
 * constructor.
 */
#include "reference/widget.h"

#include "reference/menudelegate.h"
#include "reference/topicdata.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>

namespace {

const char sizeKey[] = "size";
const char posKey[] = "pos";
const char maximizedKey[] = "maximized";

} // namespace

Widget::Widget(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setWindowTitle(tr("Programming Reference"));
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

    d.tree = new QTreeView;
    auto* topics = new QStandardItemModel(d.tree);
    loadTopics(topics);

    d.filter = new QSortFilterProxyModel(this);
    d.filter->setSourceModel(topics);
    d.filter->setFilterKeyColumn(0);
    // Keeps a category whose own title does not match while one of its topics does; without this
    // the topic would be hidden along with its parent.
    d.filter->setRecursiveFilteringEnabled(true);
    d.filter->setFilterCaseSensitivity(Qt::CaseInsensitive);

    d.tree->setModel(d.filter);
    d.tree->setHeaderHidden(true);
    // The view draws no branch signs or indentation of its own: MenuDelegate paints both, and
    // onItemActivated does the opening and closing on a click.
    d.tree->setRootIsDecorated(false);
    d.tree->setIndentation(0);
    d.tree->setMouseTracking(true);
    d.tree->setItemDelegate(new MenuDelegate(d.tree));
    d.tree->setAnimated(true);
    d.tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d.tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d.tree->setStyleSheet(QStringLiteral("QTreeView {background-color:#282B33; border:none;}"));
    expandCategories();
    connect(d.tree, &QTreeView::clicked, this, &Widget::onItemActivated);
    connect(d.tree, &QTreeView::doubleClicked, this, &Widget::onItemOpened);
    connect(d.tree, &QTreeView::activated, this, &Widget::onItemOpened);

    d.search = new QLineEdit;
    d.search->addAction(QIcon(QStringLiteral(":/search.png")), QLineEdit::LeadingPosition);
    d.search->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    d.search->setFixedHeight(qRound(d.search->sizeHint().height() * 1.3));
    connect(d.search, &QLineEdit::textChanged, this, &Widget::onSearchTextChanged);

    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d.tree);
    layout->addWidget(d.search);

    d.browser = new QTextBrowser;
    d.browser->setFrameShape(QFrame::NoFrame);
    d.browser->setOpenExternalLinks(true);

    addWidget(panel);
    addWidget(d.browser);
    // Only the browser has a stretch factor, so it takes the width gained when the window grows.
    setStretchFactor(1, 1);
    setHandleWidth(2);

    // Shows the start page named by the member's initial value. The argument is d.page itself, so
    // loadPage assigns the string to itself, which QString allows.
    loadPage(d.page);
    loadWindowSettings();
}

void Widget::loadPage(const QString& name)
{
    // Recorded before the file is opened, so a missing page becomes the current one too, and a
    // second single click on its topic does not try again.
    d.page = name;
    QFile file(QStringLiteral(":/files/%1.html").arg(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    d.browser->setHtml(QString::fromUtf8(file.readAll()));
}

void Widget::onItemActivated(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // A category has no page: a click only toggles it.
    if (!index.parent().isValid()) {
        d.tree->setExpanded(index, !d.tree->isExpanded(index));
        return;
    }
    const QString page = d.filter->mapToSource(index).data(Qt::UserRole).toString();
    if (page != d.page)
        loadPage(page);
}

void Widget::onItemOpened(const QModelIndex& index)
{
    if (!index.isValid() || !index.parent().isValid())
        return;
    // Loads even the page that is already current, unlike a single click, so this brings back its
    // stored text.
    loadPage(d.filter->mapToSource(index).data(Qt::UserRole).toString());
}

void Widget::onSearchTextChanged(const QString& text)
{
    // The text is taken as a pattern, not literally: "^str" keeps the titles that begin with
    // "str", in either case. An empty pattern matches every title.
    d.filter->setFilterRegularExpression(QRegularExpression(text, QRegularExpression::CaseInsensitiveOption));
    if (text.isEmpty()) {
        if (d.clear) {
            d.search->removeAction(d.clear);
            delete d.clear;
            d.clear = nullptr;
        }
    } else if (!d.clear) {
        // Made when the box stops being empty and kept while text remains: typing "ab" adds the
        // button at "a" only.
        d.clear = d.search->addAction(QIcon(QStringLiteral(":/clear.png")), QLineEdit::TrailingPosition);
        connect(d.clear, &QAction::triggered, this, [this] {
            d.search->setText(QString());
            expandCategories();
        });
    }
    // Rows that the filter lets back in arrive collapsed, so the tree is expanded after each
    // change.
    expandCategories();
}

void Widget::loadWindowSettings()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize full = screen->size();
    // Two thirds of the screen, but at least 800 by 640: a 1920x1080 screen gives 1280x720, a
    // 1024x768 one gives 800x640.
    const QSize fallback(qMax(800, qRound(full.width() * 2.0 / 3.0)),
                         qMax(640, qRound(full.height() * 2.0 / 3.0)));

    // Finds its store by the organization and application names, which main sets before the window
    // is built.
    QSettings settings;
    // A size saved while maximized is that of the maximized window, so the fallback is used
    // instead.
    if (settings.value(QLatin1String(maximizedKey), false).toBool()) {
        resize(fallback);
        return;
    }
    resize(settings.value(QLatin1String(sizeKey), fallback).toSize());
    const QRect available = screen->availableGeometry();
    const QPoint centre(available.x() + available.width() / 2, available.y() + available.height() / 2);
    // Needs the new size, so it follows resize: with 1920x1040 available from (0, 0), a 1280x720
    // window goes to (320, 160).
    move(centre.x() - width() / 2, centre.y() - height() / 2);
}

void Widget::closeEvent(QCloseEvent* event)
{
    QSettings settings;
    settings.setValue(QLatin1String(sizeKey), size());
    settings.setValue(QLatin1String(posKey), pos());
    settings.setValue(QLatin1String(maximizedKey), isMaximized());
    event->accept();
}

void Widget::expandCategories()
{
    d.tree->expandAll();
}
