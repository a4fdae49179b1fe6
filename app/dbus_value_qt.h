// The arguments of a received D-Bus message, as Qt DBus hands them over, in
// plain DBusValue terms.
#pragma once

#include "app/dbus_value.h"

#include <QVariant>

#include <vector>

DBusValue FromQVariant(const QVariant& value);
std::vector<DBusValue> FromArguments(const QList<QVariant>& arguments);
