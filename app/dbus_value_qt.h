// The arguments of a received D-Bus message, as Qt DBus hands them over, in
// plain DBusValue terms.
#pragma once

#include "app/conversions.h"
#include "app/dbus_value.h"

#include <QVariant>

#include <vector>

DBusValue FromQVariant(const QVariant& value);
std::vector<DBusValue> FromArguments(const QList<QVariant>& arguments);

// The arguments of a received message; a variant parameter is read from the
// message's own values, element by element.
class MessageArguments : public CallArguments {
public:
    explicit MessageArguments(const QList<QVariant>& arguments) : arguments_(arguments) {}
    std::size_t Count() const override { return static_cast<std::size_t>(arguments_.size()); }
    DBusValue Value(std::size_t i) const override;
    std::unique_ptr<LinesReader> Lines(std::size_t i) const override;

private:
    const QList<QVariant>& arguments_;
};
