// The model selector's combo box.

#include "emulator/styleablecombobox.h"

#include <QListView>

StyleableComboBox::StyleableComboBox(QWidget* parent) : QComboBox(parent)
{
    setView(new QListView(this));
}
