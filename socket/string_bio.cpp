#include "socket/string_bio.h"

namespace {

int SinkWrite(BIO* bio, const char* bytes, std::size_t count, std::size_t* written)
{
    static_cast<std::string*>(BIO_get_data(bio))->append(bytes, count);
    *written = count;
    return 1;
}

long SinkControl(BIO*, int command, long, void*)
{
    // The records are taken whole as they are written: nothing is pending
    // and a flush has nothing to do.
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int SinkCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

} // namespace

TBioMethod NewStringSinkMethod()
{
    TBioMethod method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "string sink"));
    if (method && BIO_meth_set_write_ex(method.get(), SinkWrite) == 1 &&
        BIO_meth_set_ctrl(method.get(), SinkControl) == 1 && BIO_meth_set_create(method.get(), SinkCreate) == 1)
        return method;
    return {};
}

BIO* NewStringSink(BIO_METHOD* method, std::string* out)
{
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio)
        BIO_set_data(bio, out);
    return bio;
}
