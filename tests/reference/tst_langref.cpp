// The reference viewer's window under the offscreen platform: the topic tree and its filter,
// the click rules, the search box's clear action, the remembered window size, the reading of
// topic files and the colours the rows are painted in.

#include "reference/menudelegate.h"
#include "reference/topicdata.h"
#include "reference/widget.h"
#include "resources/reference/referenceresources.h"
#include "resources/resources.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

namespace {

// findChild searches the window's descendants at any depth and gives null when nothing matches.
// The tests dereference the result unchecked, so they rely on the window holding a tree view, and
// on its being the first one found.
QTreeView* treeOf(Widget& window)
{
    return window.findChild<QTreeView*>();
}
QLineEdit* searchOf(Widget& window)
{
    return window.findChild<QLineEdit*>();
}
QTextBrowser* browserOf(Widget& window)
{
    return window.findChild<QTextBrowser*>();
}

// The titles of the rows the tree shows, a category followed by its visible topics.
QStringList shownRows(QTreeView* tree)
{
    // Reads the model attached to the view and not what is painted, so topics under a collapsed
    // category are listed too, while rows a filter has removed are not. The two leading spaces
    // tell a topic from a category of the same title. Levels below the topics are not walked.
    QStringList rows;
    const QAbstractItemModel* model = tree->model();
    for (int c = 0; c < model->rowCount(); ++c) {
        const QModelIndex category = model->index(c, 0);
        rows << category.data().toString();
        for (int t = 0; t < model->rowCount(category); ++t)
            rows << QLatin1String("  ") + model->index(t, 0, category).data().toString();
    }
    return rows;
}

// Looks at the top-level rows alone. An empty model gives true, so a check that depends on this
// needs a row count or a row list beside it.
bool allExpanded(QTreeView* tree)
{
    for (int c = 0; c < tree->model()->rowCount(); ++c) {
        if (!tree->isExpanded(tree->model()->index(c, 0)))
            return false;
    }
    return true;
}

// Searches from the first row downwards and, through MatchRecursive, into the children; the limit
// of 1 stops it at the first exact title. When nothing matches, value(0) yields an invalid index
// instead of reading past the end of the list, so callers can test isValid().
QModelIndex topicIndex(QTreeView* tree, const QString& title)
{
    const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, title, 1,
                                                       Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

// A single click, far enough from the one before not to make a double click with it.
void click(QTreeView* tree, const QModelIndex& index)
{
    // Two presses on the same spot within the interval could count as a double click, which the
    // window treats differently. The extra 50 ms keep the wait clear of the limit.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // visualRect is given in viewport coordinates and may lie outside the viewport for a row that
    // is scrolled away, so the row is brought into view before its centre is taken. The event goes
    // to the viewport for the same reason: its coordinates are the ones used.
    tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
}

// The size expected when nothing usable is remembered: two thirds of the screen with a floor of
// 800 by 640. A 1920x1080 screen gives 1280x720; an 800x600 screen gives 533x400 before the floors
// and 800x640 after them. It starts from the full screen size, whereas the centring checks use the
// available area.
QSize defaultSize()
{
    const QSize full = QGuiApplication::primaryScreen()->size();
    return QSize(qMax(800, qRound(full.width() * 2.0 / 3.0)), qMax(640, qRound(full.height() * 2.0 / 3.0)));
}

// Paints one row into an image without showing a tree, so a test can choose the state flags
// freely. The black ground makes pixels the delegate leaves alone recognisable. The delegate is
// declared after its parent view and so is destroyed before it; in the other order the view would
// try to delete an object on the stack.
QImage paintRow(const QModelIndex& index, QStyle::State state, const QSize& size)
{
    QTreeView view;
    MenuDelegate delegate(&view);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.state = state;
    option.font = QApplication::font();
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

// Whether a pixel is of the text colour, within what antialiasing blurs of it.
bool inked(const QColor& pixel, const QColor& ink)
{
    // The limit is strict and applies to each channel separately: for #B5CD0C, whose red is 181,
    // reds from 158 to 204 pass. Alpha plays no part.
    return qAbs(pixel.red() - ink.red()) < 24 && qAbs(pixel.green() - ink.green()) < 24 &&
           qAbs(pixel.blue() - ink.blue()) < 24;
}

// The lines of the sign area (left of the title) that hold the text colour.
int signRowsInk(const QImage& image, const QColor& ink)
{
    // Columns 8 to 31 are scanned, and the break counts a line once however many of its pixels
    // match. A horizontal stroke two pixels thick therefore gives 2, and an upright one gives its
    // height.
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 8; x < 8 + 24; ++x) {
            if (inked(image.pixelColor(x, y), ink)) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

// QRect's bottom() and right() are the last row and column inside the rectangle, hence the <= in
// both loops. The area has to lie within the image, since pixelColor is not meant for positions
// outside it.
bool holdsColour(const QImage& image, const QRect& area, const QColor& colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (inked(image.pixelColor(x, y), colour))
                return true;
        }
    }
    return false;
}

} // namespace

// Qt Test runs the private slots as test functions: initTestCase once at the start, init before
// each test, and a slot ending in _data as the source of rows for its namesake. The window tests
// build their own Widget, so what could pass from one to the next is the stored settings, which
// init wipes.
class TestLangref : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A default-constructed QSettings takes its storage place from these names, so they are
        // set before init() first creates one. They also keep the entries cleared there apart from
        // those of other applications.
        QApplication::setApplicationName(QStringLiteral("langref"));
        QApplication::setOrganizationName(QStringLiteral("yelvant"));
        QApplication::setOrganizationDomain(QStringLiteral("com.yelvant"));
        initReferenceResources();
        initResources();
    }

    // Closing a window stores its size, position and maximized flag. Without the wipe, values left
    // by an earlier test or an earlier run would decide the size of the next window, and the
    // default-size test would depend on what ran before it.
    void init() { QSettings().clear(); }

    void treeShowsCategoriesAndTopicsInOrder()
    {
        Widget window;
        QTreeView* tree = treeOf(window);
        QCOMPARE(tree->model()->rowCount(), 7);
        int topics = 0;
        QStringList pages;
        // One pass checks that the categories start expanded, sums the topics and collects the
        // page names. A topic keeps its page name under Qt::UserRole, apart from the title it
        // displays, so the first and last names also confirm the order.
        for (int c = 0; c < 7; ++c) {
            const QModelIndex category = tree->model()->index(c, 0);
            QVERIFY(tree->isExpanded(category));
            topics += tree->model()->rowCount(category);
            for (int t = 0; t < tree->model()->rowCount(category); ++t)
                pages << tree->model()->index(t, 0, category).data(Qt::UserRole).toString();
        }
        QCOMPARE(topics, 49);
        QCOMPARE(tree->model()->index(0, 0).data().toString(), QStringLiteral("说明"));
        QCOMPARE(tree->model()->index(6, 0).data().toString(), QStringLiteral("附录"));
        QCOMPARE(pages.first(), QStringLiteral("intro"));
        QCOMPARE(pages.last(), QStringLiteral("ipad"));
        // No row has been clicked yet: the window has to load the introduction while it is being
        // built.
        QCOMPARE(window.currentPage(), QStringLiteral("intro"));
        QVERIFY(browserOf(window)->toPlainText().contains(QStringLiteral("介绍")));
        QCOMPARE(window.windowTitle(), QStringLiteral("Programming Reference"));
        // QStandardItem rows are editable by default, and a double click would then open an editor
        // in the tree instead of serving to load a page.
        QVERIFY(!tree->model()->flags(tree->model()->index(0, 0)).testFlag(Qt::ItemIsEditable));
    }

    void titleIsTranslated()
    {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/zh_CN")));
        // The translator has to be in place before the Widget is constructed, because the title is
        // looked up then. It is taken out again straight after, so that the check reads the title
        // already set and later tests work with the untranslated one.
        QApplication::installTranslator(&translator);
        Widget window;
        QApplication::removeTranslator(&translator);
        QCOMPARE(window.windowTitle(), QStringLiteral("编程参考"));
    }

    void filterKeepsMatchingTopicsWithTheirCategory()
    {
        Widget window;
        QTreeView* tree = treeOf(window);
        QLineEdit* search = searchOf(window);
        const QStringList waitTopics = {QStringLiteral("初级编程"), QStringLiteral("  wait语句"),
                                        QStringLiteral("  cancel_wait语句")};
        // Three spellings with one expected result show that the filter ignores case. The category
        // title does not contain the text itself; it stays because two of its topics do.
        for (const QString& text : {QStringLiteral("wait"), QStringLiteral("WAIT"), QStringLiteral("Wait")}) {
            search->setText(text);
            QCOMPARE(shownRows(tree), waitTopics);
            QVERIFY(allExpanded(tree));
        }
        // The search text is a regular expression: the alternation picks two topics of one
        // category, which plain text search could not do.
        search->setText(QStringLiteral("define_(start|program)"));
        QCOMPARE(shownRows(tree), QStringList({QStringLiteral("程序段"), QStringLiteral("  DEFINE_START"),
                                               QStringLiteral("  DEFINE_PROGRAM")}));
        // A category title matches on its own, without its topics.
        search->setText(QStringLiteral("附录"));
        QCOMPARE(shownRows(tree), QStringList({QStringLiteral("附录")}));
        // An unclosed bracket is not a valid pattern. The expected outcome is an empty tree, not
        // the unfiltered one, and clearing the box must bring back the 7 categories expanded.
        search->setText(QStringLiteral("["));
        QCOMPARE(tree->model()->rowCount(), 0);
        search->clear();
        QCOMPARE(tree->model()->rowCount(), 7);
        QVERIFY(allExpanded(tree));
    }

    void clearActionExistsOnlyWhileThereIsText()
    {
        Widget window;
        QTreeView* tree = treeOf(window);
        QLineEdit* search = searchOf(window);
        QCOMPARE(search->actions().size(), 1); // the search icon
        search->setText(QStringLiteral("w"));
        QCOMPARE(search->actions().size(), 2);
        search->setText(QStringLiteral("wa"));
        // A second character must not add a second clear action, so the count stays at 2 while the
        // text goes from one non-empty value to another.
        QCOMPARE(search->actions().size(), 2);
        // The clear action was added after the search icon and so is the last one. QPointer turns
        // null when its object is destroyed, which lets the test see the deletion without touching
        // a dangling pointer.
        QPointer<QAction> clear = search->actions().last();

        // One category is collapsed beforehand so that the later allExpanded check proves the
        // clear action expands the tree again, and does not merely find it as it was.
        tree->collapse(tree->model()->index(0, 0));
        clear->trigger();
        QCOMPARE(search->text(), QString());
        // No events are processed between trigger() and this check, so the action must already be
        // gone when trigger() returns; a deletion left to the event loop would fail here.
        QVERIFY(clear.isNull());
        QCOMPARE(search->actions().size(), 1);
        QCOMPARE(tree->model()->rowCount(), 7);
        QVERIFY(allExpanded(tree));

        search->setText(QStringLiteral("if"));
        QCOMPARE(search->actions().size(), 2);
        // Emptying the box by setText has to remove the action just as triggering it does.
        search->setText(QString());
        QCOMPARE(search->actions().size(), 1);
    }

    // The steps build on each other: the page opened by one step is the starting point of the
    // next, so their order matters. The indexes stay usable throughout because the model is not
    // filtered or reloaded in between. The window must be exposed before clicking, as the clicks
    // depend on laid-out rows.
    void clickRules()
    {
        Widget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTreeView* tree = treeOf(window);
        QTextBrowser* browser = browserOf(window);

        // A category toggles on every single click and opens no page.
        const QModelIndex category = tree->model()->index(0, 0);
        click(tree, category);
        QVERIFY(!tree->isExpanded(category));
        click(tree, category);
        QVERIFY(tree->isExpanded(category));
        QCOMPARE(window.currentPage(), QStringLiteral("intro"));

        const QModelIndex ifTopic = topicIndex(tree, QStringLiteral("if语句"));
        QVERIFY(ifTopic.isValid());
        click(tree, ifTopic);
        QCOMPARE(window.currentPage(), QStringLiteral("if"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("ELSE IF")));

        // The page already shown is not loaded again by a click, but is by a double click.
        browser->setPlainText(QStringLiteral("scribbled"));
        // The scribbled text serves as a marker: it survives exactly when the click has not loaded
        // the page again, which currentPage() alone could not show.
        click(tree, ifTopic);
        QCOMPARE(browser->toPlainText(), QStringLiteral("scribbled"));
        // The pause separates the double click from the single click before it, and the row is
        // scrolled into view again because this step does not go through click().
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        tree->scrollTo(ifTopic, QAbstractItemView::PositionAtCenter);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(ifTopic).center());
        QVERIFY(browser->toPlainText().contains(QStringLiteral("ELSE IF")));

        // A double click on a category opens nothing (its first click toggles it as ever).
        browser->setPlainText(QStringLiteral("scribbled"));
        // Emitting the signal directly exercises the double-click handler alone, without the
        // toggling and scrolling that real mouse events would bring.
        emit tree->doubleClicked(category);
        QCOMPARE(browser->toPlainText(), QStringLiteral("scribbled"));
        QCOMPARE(window.currentPage(), QStringLiteral("if"));

        // Enter on the current topic opens it, also when it is already shown.
        tree->setFocus();
        // The browser still holds the scribbled text here, so finding the page's own text after
        // Return proves a fresh load.
        tree->setCurrentIndex(ifTopic);
        QTest::keyClick(tree, Qt::Key_Return);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("ELSE IF")));

        // A page that is not there keeps the browser as it is but becomes the current name.
        window.loadPage(QStringLiteral("nosuchpage"));
        // The failed load still changes the current name. That is why the click on the \"if\"
        // topic below loads its page although its text is still on display: the name now differs.
        QCOMPARE(window.currentPage(), QStringLiteral("nosuchpage"));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("ELSE IF")));
        click(tree, ifTopic);
        QCOMPARE(window.currentPage(), QStringLiteral("if"));
    }

    void filteredRowsOpenTheirOwnPage()
    {
        Widget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTreeView* tree = treeOf(window);
        searchOf(window)->setText(QStringLiteral("cancel"));
        // This index belongs to the filtered model, where the topic is row 0 of category 0. In the
        // full tree the same position is the introduction, so a click handler using bare row
        // numbers would open \"intro\" instead of \"cancelwait\".
        const QModelIndex topic = tree->model()->index(0, 0, tree->model()->index(0, 0));
        QCOMPARE(topic.data().toString(), QStringLiteral("cancel_wait语句"));
        click(tree, topic);
        QCOMPARE(window.currentPage(), QStringLiteral("cancelwait"));
    }

    void firstWindowHasTheDefaultSizeCentred()
    {
        Widget window;
        QCOMPARE(window.size(), defaultSize());
        // The size comes from the full screen but the position from the available area, which
        // leaves out space such as a task bar. The integer halves repeat the expected arithmetic,
        // so odd sizes round the same way.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(window.pos(), QPoint(available.x() + available.width() / 2 - window.width() / 2,
                                      available.y() + available.height() / 2 - window.height() / 2));
    }

    void sizeIsRememberedAcrossRuns()
    {
        {
            // The inner block closes and destroys the first window before the second is built, so
            // the second can learn the size from the stored settings alone.
            Widget window;
            window.resize(900, 700);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.close();
        }
        QSettings settings;
        QCOMPARE(settings.value("size").toSize(), QSize(900, 700));
        QVERIFY(settings.contains("pos"));
        QCOMPARE(settings.value("maximized").toBool(), false);

        Widget again;
        QCOMPARE(again.size(), QSize(900, 700));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // A position was stored too, yet the new window is expected in the centre: 450 and 350 are
        // half of the remembered 900 by 700.
        QCOMPARE(again.pos(), QPoint(available.x() + available.width() / 2 - 450,
                                     available.y() + available.height() / 2 - 350));
    }

    void maximizedWindowReopensAtTheDefaultSize()
    {
        {
            Widget window;
            // The window gets a size of its own before it is maximized, so the default size of the
            // next window shows that neither this size nor the maximized one was taken over.
            window.resize(900, 700);
            window.showMaximized();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(window.isMaximized());
            window.close();
        }
        QCOMPARE(QSettings().value("maximized").toBool(), true);
        Widget again;
        QCOMPARE(again.size(), defaultSize());
        // Checked before and after show(), since the stored flag is true and could be applied at
        // either point.
        QVERIFY(!again.isMaximized());
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QVERIFY(!again.isMaximized());
    }

    void topicFilesOfEveryShape_data()
    {
        // The columns are the file's content and the rows expected in shownRows form, where a
        // topic carries two leading spaces. QFETCH looks the columns up by these names and types.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("rows");
        // An object without a category, a number and a string stand between two good entries; they
        // are passed over and the reading goes on to B.
        QTest::newRow("skipped elements") << QByteArray(R"([{"category":"A","funcs":["a1"],"files":["p1"]},
            {"funcs":["x"],"files":["y"]}, 5, "text", {"category":"B","funcs":["b1"],"files":["p2"]}])")
                                          << QStringList({"A", "  a1", "B", "  b1"});
        // Two titles but one page: the category stays and loses both topics, including a1, which
        // does have a page.
        QTest::newRow("fewer pages than titles")
            << QByteArray(R"([{"category":"A","funcs":["a1","a2"],"files":["p1"]}])") << QStringList({"A"});
        // The surplus page p3 is ignored and the two titles keep their pages.
        QTest::newRow("more pages than titles")
            << QByteArray(R"([{"category":"A","funcs":["a1","a2"],"files":["p1","p2","p3"]}])")
            << QStringList({"A", "  a1", "  a2"});
        // Missing lists and empty lists lead to the same result: a category without topics.
        QTest::newRow("no titles") << QByteArray(
                                          R"([{"category":"A"},{"category":"B","funcs":[],"files":[]}])")
                                   << QStringList({"A", "B"});
        // The file is valid JSON, but its top level is an object, so no rows are made.
        QTest::newRow("not an array") << QByteArray(R"({"category":"A"})") << QStringList();
    }

    void topicFilesOfEveryShape()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, rows);
        QTemporaryDir folder;
        QFile file(folder.filePath("tree.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
        // Closing writes out the buffered bytes; loadTopics opens the file by its name and would
        // otherwise possibly find it short.
        file.close();

        QStandardItemModel model;
        loadTopics(&model, file.fileName());
        QTreeView view;
        view.setModel(&model);
        QCOMPARE(shownRows(&view), rows);
        // For a tree without rows or without topics this index is invalid and the page check is
        // skipped. The data rows that do have topics all begin with page p1.
        const QModelIndex first = model.index(0, 0, model.index(0, 0));
        if (first.isValid())
            QCOMPARE(first.data(Qt::UserRole).toString(), QStringLiteral("p1"));
    }

    void malformedOrMissingTopicFileLeavesTheTreeEmpty()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath("tree.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"([{"category":"A", "funcs":[)");
        file.close();
        QStandardItemModel model;
        // Has to be announced before the load. It accepts one debug message of any non-empty text
        // and also demands it: the test fails if the broken file is passed over in silence.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(".+")));
        loadTopics(&model, file.fileName());
        QCOMPARE(model.rowCount(), 0);
        // The same model is used again, so the count of 0 covers both the cut-off file and the
        // absent one.
        loadTopics(&model, folder.filePath("missing.json"));
        QCOMPARE(model.rowCount(), 0);
    }

    void sizeHintsStretchTheRows()
    {
        QStandardItemModel model;
        auto* category = new QStandardItem(QStringLiteral("Category"));
        category->appendRow(new QStandardItem(QStringLiteral("Topic")));
        model.appendRow(category);
        QTreeView view;
        MenuDelegate delegate(&view);
        // The stock delegate supplies the base height for the same option and font, so the ratios
        // hold whatever font is installed. With a base of 21, a category is 42 high and a topic
        // 31, the half being dropped by integer division.
        QStyledItemDelegate plain;
        QStyleOptionViewItem option;
        option.font = QApplication::font();
        const QModelIndex categoryIndex = model.index(0, 0);
        const QModelIndex topic = model.index(0, 0, categoryIndex);
        QCOMPARE(delegate.sizeHint(option, categoryIndex).height(),
                 plain.sizeHint(option, categoryIndex).height() * 2);
        QCOMPARE(delegate.sizeHint(option, topic).height(), plain.sizeHint(option, topic).height() * 3 / 2);
    }

    // The colours by the pixels of the shown tree: a selected topic with its bar, the others
    // and the categories on their grounds.
    void rowColoursInTheTree()
    {
        Widget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTreeView* tree = treeOf(window);
        // Topics with Latin titles, which every font can draw.
        const QModelIndex selected = tree->model()->index(1, 0, tree->model()->index(1, 0));
        const QModelIndex other = tree->model()->index(2, 0, tree->model()->index(1, 0));
        const QModelIndex category = tree->model()->index(2, 0);
        tree->setCurrentIndex(selected);
        QVERIFY(tree->selectionModel()->isSelected(selected));

        // The grab covers the viewport, so the rectangles from visualRect can be used on the image
        // unchanged as long as one logical pixel is one image pixel.
        const QImage image = tree->viewport()->grab().toImage();
        const QRect row = tree->visualRect(selected);
        const int y = row.center().y();
        // Three points across the selected row: the bar at its left edge, the dark ground just
        // past the bar, and at the viewport's last column the ordinary topic ground, which the
        // highlight must leave uncovered.
        QCOMPARE(image.pixelColor(row.left() + 1, y), QColor("#00BB9E"));
        QCOMPARE(image.pixelColor(row.left() + 5, row.top() + 1), QColor("#141414"));
        QCOMPARE(image.pixelColor(tree->viewport()->width() - 1, y), QColor("#282B33"));
        QVERIFY(holdsColour(image, QRect(row.left() + 32, row.top(), 100, row.height()), QColor("#B5CD0C")));

        const QRect plainRow = tree->visualRect(other);
        // An unselected topic has its ordinary ground where the selected one has the bar, and its
        // title is white with no trace of the highlight colour.
        QCOMPARE(image.pixelColor(plainRow.left() + 1, plainRow.center().y()), QColor("#282B33"));
        QVERIFY(holdsColour(image, QRect(plainRow.left() + 32, plainRow.top(), 100, plainRow.height()),
                            Qt::white));
        QVERIFY(!holdsColour(image, plainRow, QColor("#B5CD0C")));

        const QRect categoryRow = tree->visualRect(category);
        // Sampled one pixel below the row's top edge to stay clear of the sign and the title.
        // Unlike a topic's highlight, a category's ground reaches the viewport's last column.
        QCOMPARE(image.pixelColor(categoryRow.left() + 1, categoryRow.top() + 1), QColor("#393D49"));
        QCOMPARE(image.pixelColor(tree->viewport()->width() - 1, categoryRow.top() + 1), QColor("#393D49"));
    }

    // The states the tree cannot be put into without a real mouse, painted straight.
    void rowColoursByState()
    {
        QStandardItemModel model;
        auto* category = new QStandardItem(QStringLiteral("Category"));
        category->appendRow(new QStandardItem(QStringLiteral("Topic")));
        model.appendRow(category);
        const QModelIndex categoryIndex = model.index(0, 0);
        const QModelIndex topic = model.index(0, 0, categoryIndex);
        // With 200 by 40 pixels, y = 20 is the middle of the row and x = 199 its last column.
        const QSize size(200, 40);

        const QImage hovered = paintRow(topic, QStyle::State_Enabled | QStyle::State_MouseOver, size);
        // Hovering gives the dark ground and the highlighted title but no bar: x = 1 already shows
        // the ground.
        QCOMPARE(hovered.pixelColor(1, 20), QColor("#141414"));
        QVERIFY(holdsColour(hovered, QRect(32, 0, 160, 40), QColor("#B5CD0C")));
        QCOMPARE(hovered.pixelColor(199, 20), QColor(Qt::black)); // the last 2 px are left alone

        const QImage focused = paintRow(topic, QStyle::State_Enabled | QStyle::State_HasFocus, size);
        // Focus does bring the bar, which covers x = 1 and has ended by x = 3.
        QCOMPARE(focused.pixelColor(1, 20), QColor("#00BB9E"));
        QCOMPARE(focused.pixelColor(3, 20), QColor("#141414"));

        const QImage hotCategory =
            paintRow(categoryIndex, QStyle::State_Enabled | QStyle::State_MouseOver, size);
        QCOMPARE(hotCategory.pixelColor(1, 1), QColor("#4E5366"));
        QCOMPARE(hotCategory.pixelColor(199, 1), QColor("#4E5366"));

        // "+" while collapsed, "-" while open: the minus is one short stroke, the plus also stands up.
        const QImage collapsed = paintRow(categoryIndex, QStyle::State_Enabled, size);
        // State_Open is the one difference between the two paintings, so any difference in the
        // pixels comes from the sign.
        const QImage open = paintRow(categoryIndex, QStyle::State_Enabled | QStyle::State_Open, size);
        const int plusRows = signRowsInk(collapsed, Qt::white);
        const int minusRows = signRowsInk(open, Qt::white);
        QVERIFY2(minusRows >= 1 && minusRows <= 3, qPrintable(QString::number(minusRows)));
        // The margin makes the plus clearly taller: a minus of 2 lines calls for a plus of at
        // least 5.
        QVERIFY2(plusRows > minusRows + 2, qPrintable(QStringLiteral("%1 %2").arg(plusRows).arg(minusRows)));
        // From x = 32 to the right edge, 168 pixels, the two images must be identical: opening a
        // category changes its sign but not its title or ground.
        QCOMPARE(collapsed.copy(32, 0, 168, 40), open.copy(32, 0, 168, 40));
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc include below is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestLangref)
#include "tst_langref.moc"
