#include "app/dbus_value_qt.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QStringList>

namespace {

DBusValue FromArgument(const QDBusArgument& arg);

DBusValue Text(const QString& s, char type = 's')
{
    return DBusValue::Text(s.toStdString(), type);
}

DBusValue FromArgument(const QDBusArgument& arg)
{
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
        return FromQVariant(arg.asVariant());
    case QDBusArgument::VariantType: {
        QDBusVariant inner;
        arg >> inner;
        return DBusValue::Variant(FromQVariant(inner.variant()));
    }
    case QDBusArgument::ArrayType: {
        std::string element = arg.currentSignature().mid(1).toStdString();
        std::vector<DBusValue> items;
        arg.beginArray();
        while (!arg.atEnd())
            items.push_back(FromArgument(arg));
        arg.endArray();
        return DBusValue::Array(element, std::move(items));
    }
    case QDBusArgument::StructureType: {
        std::vector<DBusValue> items;
        arg.beginStructure();
        while (!arg.atEnd())
            items.push_back(FromArgument(arg));
        arg.endStructure();
        return DBusValue::Struct(std::move(items));
    }
    case QDBusArgument::MapType: {
        std::string element = arg.currentSignature().mid(1).toStdString();
        std::vector<DBusValue> entries;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            DBusValue key = FromArgument(arg);
            DBusValue value = FromArgument(arg);
            arg.endMapEntry();
            entries.push_back(DBusValue::Struct({std::move(key), std::move(value)}));
        }
        arg.endMap();
        DBusValue d = DBusValue::Dict(std::move(entries));
        d.elementSignature = element;
        return d;
    }
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return DBusValue::Struct({});
}

} // namespace

DBusValue FromQVariant(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::UChar:
        return DBusValue::Integer('y', value.value<uchar>());
    case QMetaType::Bool:
        return DBusValue::Boolean(value.toBool());
    case QMetaType::Short:
        return DBusValue::Integer('n', value.value<short>());
    case QMetaType::UShort:
        return DBusValue::Integer('q', value.value<ushort>());
    case QMetaType::Int:
        return DBusValue::Integer('i', value.toInt());
    case QMetaType::UInt:
        return DBusValue::Integer('u', value.toUInt());
    case QMetaType::LongLong:
        return DBusValue::Integer('x', value.toLongLong());
    case QMetaType::ULongLong:
        return DBusValue::Unsigned64(value.toULongLong());
    case QMetaType::Double:
        return DBusValue::Real(value.toDouble());
    case QMetaType::QString:
        return Text(value.toString());
    case QMetaType::QStringList: {
        std::vector<DBusValue> items;
        for (const QString& s : value.toStringList())
            items.push_back(Text(s));
        return DBusValue::Array("s", std::move(items));
    }
    case QMetaType::QByteArray: {
        std::vector<DBusValue> items;
        for (char c : value.toByteArray())
            items.push_back(DBusValue::Integer('y', static_cast<unsigned char>(c)));
        return DBusValue::Array("y", std::move(items));
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return DBusValue::Variant(FromQVariant(value.value<QDBusVariant>().variant()));
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return Text(value.value<QDBusObjectPath>().path(), 'o');
    if (value.metaType() == QMetaType::fromType<QDBusSignature>())
        return Text(value.value<QDBusSignature>().signature(), 'g');
    if (value.metaType() == QMetaType::fromType<QDBusUnixFileDescriptor>())
        return DBusValue::Integer('h', value.value<QDBusUnixFileDescriptor>().fileDescriptor());
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return FromArgument(value.value<QDBusArgument>());
    // Nothing else comes out of a received message.
    return DBusValue::Struct({});
}

std::vector<DBusValue> FromArguments(const QList<QVariant>& arguments)
{
    std::vector<DBusValue> values;
    for (const QVariant& v : arguments)
        values.push_back(FromQVariant(v));
    return values;
}
