/*
 * Turns what Qt DBus delivers into DBusValue trees. FromQVariant handles the values Qt has already
 * decoded and passes a QDBusArgument to FromArgument, which walks the containers and calls
 * FromQVariant back for basic values and variant contents. MessageArguments offers two ways in:
 * Value converts a whole argument at once, while Lines wraps it in a QtLinesReader that converts
 * one element for each call of Next.
 */
#include "app/dbus_value_qt.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QStringList>

#include <utility>

namespace {

DBusValue FromArgument(const QDBusArgument& arg);

DBusValue Text(const QString& s, char type = 's')
{
    return DBusValue::Text(s.toStdString(), type);
}

// Reads one value and moves the argument's read position past it, which is what brings the loops
// below to atEnd(). Containers are handled by recursion, and each begin call needs its matching
// end call before the next sibling can be read.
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
        // Taken before beginArray(), while the signature is still the array's own: "aas" gives the
        // element "as". It also works when the array has no elements to tell the type from.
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
        // The signature "a{sv}" leaves "{sv}" here.
        std::string element = arg.currentSignature().mid(1).toStdString();
        std::vector<DBusValue> entries;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            // The message holds the key before its value, so these two reads must keep their
            // order.
            DBusValue key = FromArgument(arg);
            DBusValue value = FromArgument(arg);
            arg.endMapEntry();
            entries.push_back(DBusValue::Struct({std::move(key), std::move(value)}));
        }
        arg.endMap();
        DBusValue d = DBusValue::Dict(std::move(entries));
        // Dict() takes no signature, so it is set afterwards.
        d.elementSignature = element;
        return d;
    }
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    // D-Bus has no empty struct, so this result cannot be mistaken for received data.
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
        // A char may be signed; the cast keeps byte 0xFF as 255 instead of -1.
        for (char c : value.toByteArray())
            items.push_back(DBusValue::Integer('y', static_cast<unsigned char>(c)));
        return DBusValue::Array("y", std::move(items));
    }
    default:
        break;
    }
    // The Qt DBus types get their ids at run time, so they cannot be case labels above and are
    // compared one by one.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return DBusValue::Variant(FromQVariant(value.value<QDBusVariant>().variant()));
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return Text(value.value<QDBusObjectPath>().path(), 'o');
    if (value.metaType() == QMetaType::fromType<QDBusSignature>())
        return Text(value.value<QDBusSignature>().signature(), 'g');
    // Just the number is copied; the descriptor belongs to the QDBusUnixFileDescriptor and is
    // closed with its last copy.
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

namespace {

// Lines as Qt DBus hands them over: a string list, a byte array, or a
// QDBusArgument still to be read, under any number of variants.
class QtLinesReader : public LinesReader {
public:
    explicit QtLinesReader(const QVariant& value) : value_(value)
    {
        // A string list inside two variants takes two turns to reach the list itself.
        while (value_.metaType() == QMetaType::fromType<QDBusVariant>())
            value_ = value_.value<QDBusVariant>().variant();
        if (value_.metaType() == QMetaType::fromType<QDBusArgument>()) {
            argument_ = value_.value<QDBusArgument>();
            if (argument_.currentType() == QDBusArgument::ArrayType) {
                // The element type decides the shape: "as" leaves "s", one dimension, while "aas"
                // leaves "as", more than one. A dict such as "a{sv}" reports MapType, so it does
                // not get here and stays NotArray.
                shape_ = argument_.currentSignature().mid(1).startsWith(QLatin1Char('a')) ? Shape::MoreDimensions
                                                                                           : Shape::OneDimension;
                // Leaves the read position at the first element for Next. Without parameters just
                // the const, reading overload fits, so std::as_const is not needed as it is in the
                // destructor.
                argument_.beginArray();
                inArray_ = true;
            }
        } else if (value_.metaType().id() == QMetaType::QStringList ||
                   value_.metaType().id() == QMetaType::QByteArray) {
            shape_ = Shape::OneDimension;
        }
    }

    ~QtLinesReader() override
    {
        // Only ending the array frees the demarshaller that beginArray
        // detached, and with it the call's message. Reading is the const
        // overload: on a non-const argument endArray() is the writer's and
        // does nothing here.
        if (inArray_)
            std::as_const(argument_).endArray();
    }
    // A copy would carry inArray_ along, and two destructors would then end an array begun once.
    QtLinesReader(const QtLinesReader&) = delete;
    QtLinesReader& operator=(const QtLinesReader&) = delete;

    Shape Kind() const override { return shape_; }

    bool Next(DBusValue& element) override
    {
        // For NotArray no array was begun, so argument_ must not be read.
        if (shape_ == Shape::NotArray)
            return false;
        switch (value_.metaType().id()) {
        case QMetaType::QStringList: {
            // Points into the variant's own list, so that no QStringList is made for each element.
            const QStringList& list = *static_cast<const QStringList*>(value_.constData());
            if (next_ >= list.size())
                return false;
            element = Text(list[next_++]);
            return true;
        }
        case QMetaType::QByteArray: {
            const QByteArray& bytes = *static_cast<const QByteArray*>(value_.constData());
            if (next_ >= bytes.size())
                return false;
            element = DBusValue::Integer('y', static_cast<unsigned char>(bytes[next_++]));
            return true;
        }
        default:
            break;
        }
        // Reached just for a QDBusArgument with its array begun; it keeps its own position, so
        // next_ plays no part.
        if (argument_.atEnd())
            return false;
        element = FromArgument(argument_);
        return true;
    }

private:
    QVariant value_;
    QDBusArgument argument_;
    bool inArray_ = false;
    Shape shape_ = Shape::NotArray;
    qsizetype next_ = 0;
};

} // namespace

DBusValue MessageArguments::Value(std::size_t i) const
{
    return FromQVariant(arguments_[static_cast<qsizetype>(i)]);
}

// The index is not checked here, so i must be below Count(). The reader holds its own QVariant and
// does not refer back to this object.
std::unique_ptr<LinesReader> MessageArguments::Lines(std::size_t i) const
{
    return std::make_unique<QtLinesReader>(arguments_[static_cast<qsizetype>(i)]);
}
