// The port indicators of both controller models and their lamps.

#include "emulator/devicecanvas.h"

#include "emulator/roundedcorneritem.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPen>

namespace {

// Lamp columns are closer than a lamp is wide: neighbours overlap by 3 px.
constexpr qreal ColumnStep = 22;
// Space between the right edge of one group's last lamp and the next group's first lamp.
constexpr qreal GroupGap = 20;
constexpr int FrameRadius = 5;

} // namespace

// Both pixmaps are loaded before setModel(0) runs, because the layout it builds places m_off in
// the lamps. That call builds something only if m_model starts with a value other than 0.
DeviceCanvas::DeviceCanvas(QWidget* parent)
    : QGraphicsView(parent), m_scene(new QGraphicsScene), m_off(QStringLiteral(":/off.png")),
      m_on(QStringLiteral(":/on.png"))
{
    setScene(m_scene);
    setBackgroundBrush(QBrush(QPixmap(QStringLiteral(":/bg.png"))));
    setMinimumWidth(700);
    setFixedHeight(150);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setModel(0);
}

DeviceCanvas::~DeviceCanvas()
{
    // The scene has no parent: the view does not own what it shows.
    delete m_scene;
}

QSize DeviceCanvas::sizeHint() const
{
    return {700, 150};
}

// Rebuilds the scene from nothing, so after a switch all lamps are off until new states arrive. An
// index other than 0 or 1 leaves the scene empty.
void DeviceCanvas::setModel(int index)
{
    if (index == m_model)
        return;
    m_model = index;
    clearScene();
    if (index == 0)
        buildLayoutModel0();
    else if (index == 1)
        buildLayoutModel1();
    // A scene rectangle set explicitly does not follow the items, so it is measured again after
    // each rebuild.
    m_scene->setSceneRect(m_scene->itemsBoundingRect());
}

// Clearing the scene deletes its items, so the slot pointers must be nulled with it. setLamp() and
// isLampOn() rely on null to mean that a slot has no lamp.
void DeviceCanvas::clearScene()
{
    m_scene->clear();
    m_slots.fill(nullptr);
}

// Translates a channel number into the index of its lamp, or -1 if it has none. The results must
// match the slots the layout methods fill.
int DeviceCanvas::slotOf(int model, int num)
{
    if (model == 0) {
        // Channels 1 to 8 are the TX lamps in slots 0 to 7, and 17 to 32 the relay and IR lamps in
        // slots 16 to 31: channel 25 gives slot 24, the first IR lamp. Slots 8 to 15, the RX
        // lamps, are not reached from here.
        if ((num >= 1 && num <= 8) || (num >= 17 && num <= 32))
            return num - 1;
        return -1;
    }
    if (model == 1) {
        // Even numbers are TX lamps in slots 0 to 3, odd ones RX lamps in slots 4 to 7. Channel 2
        // gives slot 1 and channel 3 gives slot 5, the two lamps of serial port 2.
        if (num >= 0 && num <= 7)
            return num % 2 == 0 ? num / 2 : 4 + (num - 1) / 2;
        if (num >= 8 && num <= 11)
            return num;
    }
    return -1;
}

// A number without a lamp becomes slot -1, which setLamp() ignores.
void DeviceCanvas::setChannelState(int num, bool open)
{
    setLamp(slotOf(m_model, num), open);
}

// Acts only on a stop; at a start the lamps stay as they are.
void DeviceCanvas::setRunning(bool running)
{
    if (running)
        return;
    if (m_model == 0) {
        for (int slot = 0; slot < SlotCount; ++slot)
            setLamp(slot, false);
    } else if (m_model == 1) {
        // The mini edition's receive lamps keep what they last showed.
        for (int slot : {0, 1, 2, 3, 8, 9, 10, 11})
            setLamp(slot, false);
    }
}

bool DeviceCanvas::isLampOn(int slot) const
{
    if (slot < 0 || slot >= SlotCount || !m_slots[size_t(slot)])
        return false;
    // setPixmap() keeps a shared copy of m_on, and copies of a pixmap have the same cache key
    // until one is modified. The lamp's picture is thus its state, with no separate flag to keep
    // in step.
    return m_slots[size_t(slot)]->pixmap().cacheKey() == m_on.cacheKey();
}

void DeviceCanvas::setLamp(int slot, bool open)
{
    if (slot < 0 || slot >= SlotCount || !m_slots[size_t(slot)])
        return;
    m_slots[size_t(slot)]->setPixmap(open ? m_on : m_off);
}

QGraphicsSimpleTextItem* DeviceCanvas::addText(const QString& text, const QFont& font)
{
    QGraphicsSimpleTextItem* item = m_scene->addSimpleText(text, font);
    item->setBrush(Qt::white);
    return item;
}

// The slot is not checked here, so callers must pass one within m_slots. The scene owns the item;
// the slot only borrows it.
QGraphicsPixmapItem* DeviceCanvas::addLamp(int slot, qreal x, qreal y)
{
    QGraphicsPixmapItem* lamp = m_scene->addPixmap(m_off);
    lamp->setPos(x, y);
    m_slots[size_t(slot)] = lamp;
    return lamp;
}

// The group's name centred under its row of lamps, and a bracket from the first and the last
// lamp down to the name's middle and toward it.
void DeviceCanvas::addGroupLabel(const QString& name, const QFont& font, const QRectF& first,
                                 const QRectF& last)
{
    QGraphicsSimpleTextItem* label = addText(name, font);
    const QRectF size = label->boundingRect();
    label->setPos((first.left() + last.right() - size.width()) / 2, first.bottom() + 5);
    // Read after setPos(), since the bracket needs the label's final place in the scene.
    const QRectF text = label->sceneBoundingRect();

    const QPen pen(Qt::white, 4);
    // A pen's default square cap reaches half its width past the line's end. With a width of 4, a
    // line starting 2 below the lamp touches its edge, and the caps also fill the bracket's
    // corners.
    const qreal top = first.bottom() + 2;
    const qreal middle = text.center().y() - 2;
    const qreal leftX = first.center().x() - 2;
    const qreal rightX = last.center().x() - 2;
    m_scene->addLine(leftX, top, leftX, middle, pen);
    m_scene->addLine(leftX, middle, text.left() - 10, middle, pen);
    m_scene->addLine(rightX, top, rightX, middle, pen);
    m_scene->addLine(rightX, middle, text.right() + 10, middle, pen);
}

// Everything is placed relative to items already measured, so the order of steps matters: numbers,
// the lamps under them, the row names, then the groups to the right.
void DeviceCanvas::buildLayoutModel0()
{
    QFont font = QApplication::font();
    font.setBold(true);

    QRectF tx[8];
    QRectF rx[8];
    for (int i = 0; i < 8; ++i) {
        QGraphicsSimpleTextItem* number = addText(QString::number(i + 1), font);
        number->setPos(20 + ColumnStep * i, 20);
        const QRectF numberRect = number->sceneBoundingRect();
        // Each lamp is centred under its number. TX lamps take slots 0 to 7 and the RX lamps below
        // them slots 8 to 15.
        const qreal x = numberRect.center().x() - m_off.width() / 2.0;
        tx[i] = addLamp(i, x, numberRect.bottom())->sceneBoundingRect();
        rx[i] = addLamp(i + 8, x, tx[i].bottom())->sceneBoundingRect();
    }
    QGraphicsSimpleTextItem* txText = addText(QStringLiteral("TX"), font);
    const QRectF txSize = txText->boundingRect();
    // The left edge is worked out from the width of "TX" and used for "RX" too, so both names
    // start at the same x.
    const qreal rowTextX = tx[0].left() - 5 - txSize.width();
    txText->setPos(rowTextX, tx[0].center().y() - txSize.height() / 2);
    QGraphicsSimpleTextItem* rxText = addText(QStringLiteral("RX"), font);
    rxText->setPos(rowTextX, rx[0].center().y() - rxText->boundingRect().height() / 2);
    addGroupLabel(QStringLiteral("SERIAL"), font, rx[0], rx[7]);

    // Relays, then IR outputs, each a row of eight numbered lamps level with the RX row.
    qreal groupX = rx[7].right();
    // The first slots, 16 and 24, must agree with slotOf().
    const std::pair<const char*, int> groups[] = {{"RELAY", 16}, {"IR", 24}};
    for (const auto& [name, firstSlot] : groups) {
        QRectF lamps[8];
        // Here the lamps come first and the numbers are set above them. If the RX row ends at 200
        // and a lamp is 25 wide, the relay lamps run from 220 to 399 and the IR lamps start at
        // 419.
        for (int i = 0; i < 8; ++i) {
            lamps[i] =
                addLamp(firstSlot + i, groupX + GroupGap + ColumnStep * i, rx[0].top())->sceneBoundingRect();
            QGraphicsSimpleTextItem* number = addText(QString::number(i + 1), font);
            const QRectF size = number->boundingRect();
            number->setPos(lamps[i].center().x() - size.width() / 2, lamps[i].top() - size.height());
        }
        addGroupLabel(QLatin1String(name), font, lamps[0], lamps[7]);
        groupX = lamps[7].right();
    }
}

// One serial port of the mini edition: its TX lamp over its RX lamp, their names, a bracket
// joining them and the port number. Returns the bottom of the port number.
qreal DeviceCanvas::addSerialPort(int port, int txSlot, int rxSlot, qreal x, qreal top, const QFont& font)
{
    const QRectF tx = addLamp(txSlot, x, top)->sceneBoundingRect();
    const QRectF rx = addLamp(rxSlot, x, tx.bottom())->sceneBoundingRect();
    QGraphicsSimpleTextItem* txText = addText(QStringLiteral("TX"), font);
    txText->setPos(tx.right(), tx.center().y() - txText->boundingRect().height() / 2);
    QGraphicsSimpleTextItem* rxText = addText(QStringLiteral("RX"), font);
    rxText->setPos(rx.right(), rx.center().y() - rxText->boundingRect().height() / 2);

    const QRectF txRect = txText->sceneBoundingRect();
    const QRectF rxRect = rxText->sceneBoundingRect();
    // The bracket stands to the right of the wider name, so it crosses neither.
    const qreal right = qMax(txRect.right(), rxRect.right());
    const qreal txY = txRect.center().y() - 1;
    const qreal rxY = rxRect.center().y() - 1;
    const QPen pen(Qt::white, 2);
    m_scene->addLine(right + 5, txY, right + 10, txY, pen);
    m_scene->addLine(right + 10, txY, right + 10, rxY, pen);
    m_scene->addLine(right + 10, rxY, right + 5, rxY, pen);

    QGraphicsSimpleTextItem* number = addText(QString::number(port), font);
    const QRectF size = number->boundingRect();
    // Centres the number on the pair of lamps: with the TX top at 30, the RX bottom at 80 and a
    // number 16 high, it is put at 47.
    number->setPos(right + 12, (tx.top() + rx.bottom() - size.height()) / 2);
    return number->sceneBoundingRect().bottom();
}

void DeviceCanvas::buildLayoutModel1()
{
    const QFont font = QApplication::font();
    const QPen framePen(Qt::white, 2);

    // The height of 110 is provisional; setBottom() corrects it once the contents are placed. The
    // frame is added before its contents so that they are drawn over it.
    auto addFrame = [&](qreal x, qreal width, const QString& title) {
        auto* frame = new RoundedCornerItem(0, 0, width, 110);
        frame->setPos(x, 10);
        frame->setRadius(FrameRadius);
        frame->setPen(framePen);
        m_scene->addItem(frame);
        QGraphicsSimpleTextItem* text = addText(title, font);
        text->setPos(x + (width - text->boundingRect().width()) / 2, 10);
        return std::make_pair(frame, text->sceneBoundingRect());
    };
    // Frame bottoms are given in scene coordinates; frames stand at y = 10.
    auto setBottom = [](RoundedCornerItem* frame, qreal bottom) {
        QRectF rect = frame->rect();
        // The rectangle is in the frame's own coordinates, so the frame's y is taken off: a scene
        // bottom of 130 becomes 120.
        rect.setBottom(bottom - frame->y());
        frame->setRect(rect);
    };

    qreal frameX = 20;
    RoundedCornerItem* serialFrame = nullptr;
    // The first frame holds ports 1 and 2, the second ports 3 and 4. A port's RX slot is its TX
    // slot plus 4, as slotOf() expects.
    for (int pair = 0; pair < 2; ++pair) {
        auto [frame, title] = addFrame(frameX, 85, QStringLiteral("SERIAL"));
        serialFrame = frame;
        const int first = pair * 2;
        const qreal x = frameX + 5;
        addSerialPort(first + 1, first, first + 4, x, title.bottom(), font);
        // addSerialPort() returns only the number's bottom, so the RX lamp's is read from its
        // slot.
        const qreal secondTop = m_slots[size_t(first + 4)]->sceneBoundingRect().bottom() + 2;
        const qreal numberBottom = addSerialPort(first + 2, first + 1, first + 5, x, secondTop, font);
        setBottom(frame, numberBottom + 10);
        // The next frame starts at this one's right edge, so the frames adjoin at x = 20, 105 and
        // 190.
        frameX = frame->x() + frame->rect().right();
    }

    auto [irFrame, irTitle] = addFrame(frameX, 50, QStringLiteral("IR"));
    qreal top = irTitle.bottom();
    for (int i = 0; i < 4; ++i) {
        // The IR lamps use slots 8 to 11, the same as their channel numbers in slotOf().
        const QRectF lamp = addLamp(8 + i, frameX + 5, top)->sceneBoundingRect();
        QGraphicsSimpleTextItem* number = addText(QString::number(i + 1), font);
        number->setPos(lamp.right(), lamp.center().y() - number->boundingRect().height() / 2);
        // The IR lamps come in two pairs.
        top = lamp.bottom() + (i == 1 ? 2 : 0);
    }
    // Ends the IR frame level with the last serial frame, whose bottom is turned back into scene
    // coordinates first.
    setBottom(irFrame, serialFrame->y() + serialFrame->rect().bottom());
}
