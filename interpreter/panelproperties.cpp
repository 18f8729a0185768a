/*
 * Tells whether a panel property takes an integer or a text, or that the chosen table does not
 * have it. valueType() picks a range of one of the constant arrays and find() scans that range for
 * the name. Readable and settable variants share an array and differ at most in where the range
 * starts or ends, so the position of some entries carries meaning.
 */
#include "interpreter/panelproperties.h"

#include <cstring>
#include <iterator>

namespace {

struct Entry
{
    const char* name;
    int type;
};

using PanelProperties::IntegerValue;
using PanelProperties::TextValue;

// The settable button table is this one plus "listitems"; the readable one stops short of it.
constexpr Entry ButtonEntries[] = {
    {"name", TextValue},
    {"desc", TextValue},
    {"top", IntegerValue},
    {"left", IntegerValue},
    {"width", IntegerValue},
    {"height", IntegerValue},
    {"enable", IntegerValue},
    {"visible", IntegerValue},
    {"rotatecenter", IntegerValue},
    {"password", IntegerValue},
    {"soundname", TextValue},
    {"layer", IntegerValue},
    {"feedback", IntegerValue},
    {"animateinterval", IntegerValue},
    {"animaterepeat", IntegerValue},
    {"rotate", IntegerValue},
    {"orientation", IntegerValue},
    {"rangelow", IntegerValue},
    {"rangehigh", IntegerValue},
    {"inverted", IntegerValue},
    {"interactive", IntegerValue},
    {"rangetimeup", IntegerValue},
    {"rangetimedown", IntegerValue},
    {"thumbimage", TextValue},
    {"thumbvisible", IntegerValue},
    {"medianame", TextValue},
    {"mediaurl", TextValue},
    {"mediamute", IntegerValue},
    {"listitems", TextValue},
};
// Indexes 0 to 27, "name" to "mediamute", are readable; "listitems" at index 28 is not. A new
// readable property goes before "listitems" and raises this count.
constexpr int ReadableButtonCount = 28;

constexpr Entry ButtonStateEntries[] = {
    {"fillcolor", IntegerValue},      {"bordercolor", IntegerValue},
    {"borderwidth", IntegerValue},    {"borderradius", IntegerValue},
    {"backgroundimage", TextValue},   {"backgroundimagestyle", IntegerValue},
    {"textcolor", IntegerValue},      {"text", TextValue},
    {"texthalignment", IntegerValue}, {"textvalignment", IntegerValue},
    {"wordwrap", IntegerValue},       {"opacity", IntegerValue},
};

// "name" first, so the settable table is this one without its first entry.
constexpr Entry PageEntries[] = {
    {"name", TextValue},
    {"desc", TextValue},
    {"width", IntegerValue},
    {"height", IntegerValue},
    {"top", IntegerValue},
    {"left", IntegerValue},
    {"fillcolor", IntegerValue},
    {"backgroundimage", TextValue},
    {"backgroundimagestyle", IntegerValue},
};

// These checks catch a changed number of entries but not a changed order, which the ranges in
// valueType() also depend on.
static_assert(std::size(ButtonEntries) == ReadableButtonCount + 1, "the settable table adds one name");
static_assert(std::size(ButtonStateEntries) == 12, "twelve button-state properties");
static_assert(std::size(PageEntries) == 9, "nine page properties");

int find(const Entry* begin, const Entry* end, const QByteArray& name)
{
    const auto size = size_t(name.size());
    for (const Entry* entry = begin; entry != end; ++entry) {
        // Comparing lengths first keeps "text" (4) from matching "textcolor" (9) and keeps memcmp
        // inside the entry. The match is exact, case included, and an empty name finds nothing.
        if (std::strlen(entry->name) == size && std::memcmp(entry->name, name.constData(), size) == 0)
            return entry->type;
    }
    return PanelProperties::NoSuchProperty;
}

} // namespace

int PanelProperties::valueType(Table table, const QByteArray& name)
{
    switch (table) {
    case Table::Button:
        return find(std::begin(ButtonEntries), std::begin(ButtonEntries) + ReadableButtonCount, name);
    case Table::SettableButton:
        return find(std::begin(ButtonEntries), std::end(ButtonEntries), name);
    case Table::ButtonState:
    // Both variants use the whole array: every button-state property listed is readable and
    // settable alike.
    case Table::SettableButtonState:
        return find(std::begin(ButtonStateEntries), std::end(ButtonStateEntries), name);
    case Table::Page:
        return find(std::begin(PageEntries), std::end(PageEntries), name);
    case Table::SettablePage:
        // Starting at index 1 makes "name" give NoSuchProperty here, while Table::Page gives
        // TextValue for it.
        return find(std::begin(PageEntries) + 1, std::end(PageEntries), name);
    }
    return NoSuchProperty;
}
