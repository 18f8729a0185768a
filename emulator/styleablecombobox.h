#pragma once

#include <QComboBox>

// A combo box whose popup is a plain list view, so that the style sheet's rules for popup
// items reach its entries.
class StyleableComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit StyleableComboBox(QWidget* parent = nullptr);
};
