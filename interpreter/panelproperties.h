#pragma once

#include <QByteArray>

// The value types of the properties of panel buttons, button states and pages. A panel
// property travels either as a 64-bit integer or as text; both the property built-ins and the
// link's parsing of panel answers decide by these tables. Names are lower-case.
namespace PanelProperties {

enum ValueType : int {
    NoSuchProperty = 0,
    IntegerValue = 10,
    TextValue = 14,
};

enum class Table {
    // Read with button_property; a panel's button-property answers.
    Button,
    // set_button_property: the readable names and "listitems".
    SettableButton,
    // Read with button_state_property; a panel's state-property answers.
    ButtonState,
    // set_button_state_property: the same names.
    SettableButtonState,
    // Read with page_property; a panel's page-property answers.
    Page,
    // set_page_property: the readable names without "name".
    SettablePage,
};

// The value type of the name in the table, NoSuchProperty when the table lacks it. The
// comparison is exact: callers lower-case names first where the language asks for it.
int valueType(Table table, const QByteArray& name);
inline bool contains(Table table, const QByteArray& name)
{
    return valueType(table, name) != NoSuchProperty;
}
inline bool isText(Table table, const QByteArray& name)
{
    return valueType(table, name) == TextValue;
}

} // namespace PanelProperties
