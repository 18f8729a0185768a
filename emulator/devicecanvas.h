#pragma once

#include <QGraphicsView>
#include <QPixmap>

#include <array>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsSimpleTextItem;

// The strip of the emulator window that draws the controller's port indicators for the chosen
// model (0 full edition, 1 mini edition) and lights them as the runtime reports LED numbers.
class DeviceCanvas : public QGraphicsView
{
    Q_OBJECT

public:
    static constexpr int SlotCount = 32;

    explicit DeviceCanvas(QWidget* parent = nullptr);
    ~DeviceCanvas() override;

    // Rebuilds the drawing for another model, every lamp off; the current model changes nothing.
    void setModel(int index);
    int model() const { return m_model; }
    // Lights or darkens the lamp of LED number num by the current model's table.
    void setChannelState(int num, bool open);
    // false darkens the lamps a stopped runtime no longer drives; true changes nothing.
    void setRunning(bool running);

    // The indicator slot that LED number num lights in a model, or -1.
    static int slotOf(int model, int num);
    // Whether the slot's lamp shows the on image; false for a slot the model does not draw.
    bool isLampOn(int slot) const;

    QSize sizeHint() const override;

private:
    void clearScene();
    void buildLayoutModel0();
    void buildLayoutModel1();
    void setLamp(int slot, bool open);

    QGraphicsSimpleTextItem* addText(const QString& text, const QFont& font);
    QGraphicsPixmapItem* addLamp(int slot, qreal x, qreal y);
    void addGroupLabel(const QString& name, const QFont& font, const QRectF& first, const QRectF& last);
    qreal addSerialPort(int port, int txSlot, int rxSlot, qreal x, qreal top, const QFont& font);

    QGraphicsScene* m_scene;
    int m_model = -1;
    QPixmap m_off;
    QPixmap m_on;
    // Items of the scene; null where the current model draws no lamp.
    std::array<QGraphicsPixmapItem*, SlotCount> m_slots{};
};
