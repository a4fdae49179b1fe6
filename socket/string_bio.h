// An OpenSSL output BIO that appends what the library writes to a string:
// sealed records land where the socket sends them from, copied once.
#pragma once

#include <openssl/bio.h>

#include <memory>
#include <string>

struct BioMethodFree {
    void operator()(BIO_METHOD* m) const { BIO_meth_free(m); }
};
using TBioMethod = std::unique_ptr<BIO_METHOD, BioMethodFree>;

// The method must outlive every BIO made with it.
TBioMethod NewStringSinkMethod();
// A BIO of `method` writing to `*out`; nullptr when the library fails.
BIO* NewStringSink(BIO_METHOD* method, std::string* out);
