// The MMS client's file services: open, read, close, delete and the file
// directory, with their confirmations.
#include "src/mms/MmsClientInternal.h"

#include <cstring>

namespace {

// The request of a file service that names one file or one directory.
template <typename F>
int SendFileRequest(TMmsAssociation* a, int kind, const char* domain, const char* item, MmsRequestHandler h,
                    void* user, int32_t timeoutMs, F encode)
{
    // Both kinds of service share one record: a file name travels in item with no domain, while a
    // directory request puts its specifier in domain and its continuation name in item. The
    // encoder reads them back from those same fields, so callers and encoders must agree on the
    // placement.
    TObjectName n{};
    mmsc::CopyName(n.domain, sizeof(n.domain), domain);
    mmsc::CopyName(n.item, sizeof(n.item), item);
    return mmsc::SendNameRequest(a, kind, &n, h, user, timeoutMs, encode);
}

// The request of a file service on an open file.
template <typename F>
int SendFrsmRequest(TMmsAssociation* a, int kind, int32_t frsm, MmsRequestHandler h, void* user,
                    int32_t timeoutMs, F encode)
{
    // The lambda holds encode and frsm by reference, so it may run only while this call is still
    // active.
    return mmsc::SendConfirmed(
        a, nullptr, kind, h, user, timeoutMs, frsm, nullptr,
        [&](MmsConnection* mc, BerCoder* c, uint32_t id, TMmsRequest*) { return encode(mc, c, id, frsm); });
}

} // namespace

int MmsFileOpen(TMmsAssociation* a, const char* fileName, uint32_t position, MmsRequestHandler h, void* user,
                int32_t timeoutMs)
{
    // Length is checked before the name is copied into the fixed field, so a long name is refused
    // rather than sent cut short. The error is both stored in lastError and returned; without an
    // association there is nowhere to store it.
    if (!fileName || std::strlen(fileName) > MMS_NAME_LEN)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    return SendFileRequest(a, MMS_RQ_FILE_OPEN, nullptr, fileName, h, user, timeoutMs,
                           [position](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                               return EncodeFileOpenRequest(mc, c, id, m->item, position);
                           });
}

// frsm is the value ConfirmFileOpen left in the result of the open. It is passed on unchecked, so
// the caller must wait for that answer first and keep the value for the close.
int MmsFileRead(TMmsAssociation* a, int32_t frsm, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return SendFrsmRequest(a, MMS_RQ_FILE_READ, frsm, h, user, timeoutMs, EncodeFileReadRequest);
}

int MmsFileClose(TMmsAssociation* a, int32_t frsm, MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    return SendFrsmRequest(a, MMS_RQ_FILE_CLOSE, frsm, h, user, timeoutMs, EncodeFileCloseRequest);
}

int MmsFileDelete(TMmsAssociation* a, const char* fileName, MmsRequestHandler h, void* user,
                  int32_t timeoutMs)
{
    if (!fileName || std::strlen(fileName) > MMS_NAME_LEN)
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    return SendFileRequest(a, MMS_RQ_FILE_DELETE, nullptr, fileName, h, user, timeoutMs,
                           [](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                               return EncodeFileDeleteRequest(mc, c, id, m->item);
                           });
}

int MmsFileDirectory(TMmsAssociation* a, const char* fileSpecifier, const char* continueAfter,
                     MmsRequestHandler h, void* user, int32_t timeoutMs)
{
    // Either text may be null. The specifier has the domain limit, not the name limit, because it
    // is carried in the domain field.
    if ((fileSpecifier && std::strlen(fileSpecifier) > MMS_DOMAIN_LEN) ||
        (continueAfter && std::strlen(continueAfter) > MMS_NAME_LEN))
        return a ? a->lastError = MMS_E_PARAMETER : MMS_E_NO_ASSOCIATION;
    return SendFileRequest(a, MMS_RQ_FILE_DIRECTORY, fileSpecifier, continueAfter, h, user, timeoutMs,
                           [](MmsConnection* mc, BerCoder* c, uint32_t id, const TObjectName* m) {
                               return EncodeFileDirectoryRequest(mc, c, id, m->domain, m->item);
                           });
}

// ---------------------------------------------------------------- confirmations

void ConfirmFileDirectory(MmsConnection* mc, const BerCoder* entries, const BerCoder* moreFollows)
{
    mmsc::ConfirmList(mc, MMS_RQ_FILE_DIRECTORY, entries, moreFollows);
}

void ConfirmFileOpen(MmsConnection* mc, const BerCoder* frsm)
{
    mmsc::TPending p(mc, MMS_RQ_FILE_OPEN);
    TMmsResult& r = p.result;
    // The file attributes are the one item of the answer: [0] size, and the
    // last-modified time when the server keeps one (an empty text without).
    if (!p.request || !mmsc::UnsignedOf(frsm, &r.frsm) || mc->itemCount != 1)
        return;
    const BerCoder& attributes = mc->items[0];
    // The walk uses a copy, leaving the stored item untouched, and its limit is narrowed to the
    // item's own end: content at 40 with length 10 stops at 50.
    BerCoder c = attributes;
    c.limit = uint16_t(attributes.position + attributes.length);
    bool haveSize = false;
    while (c.position < c.limit && !c.error) {
        // The sum is made in 32 bits: 65000 + 1000 stays 66000 and is refused, where a 16-bit sum
        // would wrap to 464 and seem to fit.
        if (!BerGetTagLength(&c) || c.length == 0xFFFF || uint32_t(c.position) + c.length > c.limit)
            return;
        // Decoding works on a second copy, so c stays at the start of the content for the step at
        // the end of the loop.
        BerCoder at = c;
        if (c.tag == 0x80) {
            if (BerUnsignedContent(&at, &r.fileSize) != 1)
                return;
            haveSize = true;
        } else if (c.tag == 0x81) {
            // A longer time text is cut to leave room for the terminating zero.
            size_t n = at.length < sizeof(r.lastModified) - 1 ? at.length : sizeof(r.lastModified) - 1;
            std::memcpy(r.lastModified, at.buffer + at.position, n);
            r.lastModified[n] = 0;
        }
        // Elements with other tags are stepped over here too, without failing the answer.
        c.position = uint16_t(c.position + c.length);
    }
    // The size is mandatory, so an empty item fails, and the elements must end exactly at the
    // limit.
    if (!haveSize || c.error || c.position != c.limit)
        return;
    p.Complete();
}

void ConfirmFileRead(MmsConnection* mc, const BerCoder* data, const BerCoder* moreFollows)
{
    mmsc::TPending p(mc, MMS_RQ_FILE_READ);
    TMmsResult& r = p.result;
    if (!p.request || !data || !mmsc::MoreFollowsOf(moreFollows, &r.moreFollows))
        return;
    // The octets are not copied: r.data points into the answer's buffer and holds only as long as
    // that buffer keeps its contents.
    r.fileData = *data;
    r.data = data->buffer + data->position;
    r.dataLength = data->length;
    p.Complete();
}

void ConfirmFileClose(MmsConnection* mc)
{
    mmsc::ConfirmWithoutResults(mc, MMS_RQ_FILE_CLOSE);
}

void ConfirmFileDelete(MmsConnection* mc)
{
    mmsc::ConfirmWithoutResults(mc, MMS_RQ_FILE_DELETE);
}
